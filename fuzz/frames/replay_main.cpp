// Without libFuzzer: replays every file of the folders (or files) named on the
// command line through the fuzz target.
#include <cstdio>

#include "fuzz/replay_corpus.h"

int main(int argc, char** argv) {
  const int files = replay_corpus(argc, argv);
  std::printf("replayed %d inputs\n", files);
  return files > 0 ? 0 : 1;
}
