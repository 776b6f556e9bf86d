// portwatch-sim with one more option for end-to-end tests: --dump-logs FILE
// writes the log records the machine holds at start, raw and in order, to FILE
// and then runs the simulator as usual. The simulator's own code makes them.
#include <cstdio>
#include <string>
#include <vector>

#define main portwatch_sim_main
#include "sim/program/portwatch_sim.cpp"
#undef main

namespace {
// The machine exactly as the simulator builds it from the same options.
bool dump_logs(int argc, char** argv, const std::string& file) {
  Options o;
  if (!parse_options(argc, argv, o)) return false;
  const SimProfile* base = find_sim_profile(o.profile);
  if (!base) return false;
  SimProfile profile = *base;
  if (!o.machine_id.empty()) profile.machine_id = o.machine_id;
  if (o.nickname_given) profile.nickname = o.nickname;
  if (o.logs >= 0) profile.log_next_no = profile.log_start_no + uint32_t(o.logs);
  SimMachine machine(profile);
  if (o.logs >= 0) fill_logs(machine, o.logs);
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) return false;
  bool ok = true;
  for (const SimLogRecord& r : machine.log_records)
    ok = ok && std::fwrite(r.raw.data(), 1, r.raw.size(), out) == r.raw.size();
  return std::fclose(out) == 0 && ok;
}
}  // namespace

int main(int argc, char** argv) {
  std::string dump;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--dump-logs" && i + 1 < argc) {
      dump = argv[++i];
    } else {
      rest.push_back(argv[i]);
    }
  }
  const int count = int(rest.size());
  rest.push_back(nullptr);
  if (!dump.empty() && !dump_logs(count, rest.data(), dump)) {
    std::fprintf(stderr, "portwatch-sim: cannot write the log records to %s\n", dump.c_str());
    return 2;
  }
  return portwatch_sim_main(count, rest.data());
}
