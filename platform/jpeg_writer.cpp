// Baseline JPEG writer over libjpeg-turbo. The library's error exit is turned
// into a longjmp back to us, so a bad image or a failing write is a result and
// never ends the program.
#include "platform/jpeg_writer.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <jpeglib.h>

#include "common/files.h"

namespace {

// pub has to stay the first member: libjpeg holds a pointer to it, and error_exit casts that
// pointer back to the whole struct.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Everything the compression touches lives here, outside the frame that
// calls setjmp, so nothing there is left indeterminate by the jump.
struct Compressor {
  jpeg_compress_struct cinfo;
  ErrorManager err;
  jpeg_destination_mgr dest;
  std::vector<uint8_t> out;
  uint8_t chunk[65536];
};

// libjpeg requires that this handler does not return. The text is formatted before the jump and
// stays in the Compressor, where write_jpeg_file reads it.
void error_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void output_message(j_common_ptr) {}  // warnings stay quiet

// The destination callbacks get just the library's struct; client_data, set in compress, leads
// them back to ours.
Compressor* owner_of(j_compress_ptr cinfo) { return static_cast<Compressor*>(cinfo->client_data); }

void init_destination(j_compress_ptr cinfo) {
  Compressor* c = owner_of(cinfo);
  c->dest.next_output_byte = c->chunk;
  c->dest.free_in_buffer = sizeof c->chunk;
}

// Called when chunk is full. The whole chunk is saved whatever free_in_buffer says, as libjpeg
// demands, and then offered again from its start.
boolean empty_output_buffer(j_compress_ptr cinfo) {
  Compressor* c = owner_of(cinfo);
  c->out.insert(c->out.end(), c->chunk, c->chunk + sizeof c->chunk);
  c->dest.next_output_byte = c->chunk;
  c->dest.free_in_buffer = sizeof c->chunk;
  return TRUE;
}

// Saves the part of the last chunk in use. A file of 100000 bytes comes as one full chunk of 65536
// and a rest of 34464, with free_in_buffer at 31072.
void term_destination(j_compress_ptr cinfo) {
  Compressor* c = owner_of(cinfo);
  c->out.insert(c->out.end(), c->chunk, c->chunk + (sizeof c->chunk - c->dest.free_in_buffer));
}

bool compress(Compressor& c, const uint8_t* rgb, int width, int height, int stride, int quality) {
  // jpeg_std_error fills in the default handlers, so our two replacements must follow it. All of
  // this precedes jpeg_create_compress, which can already raise an error.
  c.cinfo.err = jpeg_std_error(&c.err.pub);
  c.err.pub.error_exit = error_exit;
  c.err.pub.output_message = output_message;
  c.err.message[0] = 0;
  // Has to be armed before the first library call that can fail. A later error lands here with a
  // nonzero value, and the library's memory is released.
  if (setjmp(c.err.jump)) {
    jpeg_destroy_compress(&c.cinfo);
    return false;
  }
  jpeg_create_compress(&c.cinfo);
  c.cinfo.client_data = &c;
  c.dest.init_destination = init_destination;
  c.dest.empty_output_buffer = empty_output_buffer;
  c.dest.term_destination = term_destination;
  c.cinfo.dest = &c.dest;
  c.cinfo.image_width = JDIMENSION(width);
  c.cinfo.image_height = JDIMENSION(height);
  c.cinfo.input_components = 3;
  c.cinfo.in_color_space = JCS_RGB;
  // Needs in_color_space set beforehand, because the defaults are derived from it.
  jpeg_set_defaults(&c.cinfo);  // sequential Huffman: a baseline file
  // TRUE limits the quantization values to 255, which baseline files require even at low quality.
  jpeg_set_quality(&c.cinfo, quality, TRUE);
  jpeg_start_compress(&c.cinfo, TRUE);
  while (c.cinfo.next_scanline < c.cinfo.image_height) {
    // The library advances next_scanline itself. With stride 12, row 2 starts at byte 24; size_t
    // keeps the product from overflowing int on big pictures.
    JSAMPROW row = const_cast<JSAMPROW>(rgb + size_t(c.cinfo.next_scanline) * size_t(stride));
    jpeg_write_scanlines(&c.cinfo, &row, 1);
  }
  // Flushes the remaining data through term_destination, so out is complete only after this call.
  jpeg_finish_compress(&c.cinfo);
  jpeg_destroy_compress(&c.cinfo);
  return true;
}

}  // namespace

JpegWriteResult write_jpeg_file(const std::string& path, int width, int height, const uint8_t* rgb, int quality,
                                int stride) {
  JpegWriteResult result;
  if (!rgb || width <= 0 || height <= 0) {
    result.error = "no picture to write";
    return result;
  }
  if (stride == 0) stride = width * 3;
  // Also turns away a negative stride.
  if (stride < width * 3) {
    result.error = "picture rows are shorter than its width";
    return result;
  }
  if (quality < 1) quality = 1;
  if (quality > 100) quality = 100;

  auto c = std::make_unique<Compressor>();
  if (!compress(*c, rgb, width, height, stride, quality)) {
    result.error = std::string("JPEG error: ") + c->err.message;
    return result;
  }
  // Cleared so that a failure which sets no errno is not explained by a stale one; the message
  // then ends after the path.
  errno = 0;
  if (!write_file_atomically(path, c->out.data(), c->out.size())) {
    int e = errno;
    result.error = "cannot write " + path + (e ? std::string(": ") + std::strerror(e) : std::string());
    return result;
  }
  result.ok = true;
  return result;
}
