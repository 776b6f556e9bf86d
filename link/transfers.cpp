// Bulk transfers: downloads under W 0x3D and W 0xC9 piece by piece with their
// block check, and uploads in the "G" and "H" forms chunk by chunk.
#include "link/transfers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/byte_order.h"
#include "common/check_sum.h"
#include "common/messages.h"
#include "link/command_machine.h"

// Moves bulk data between PC and machine as small state machines: sub_step picks the stage, and
// each call does one stage and then leaves, so control returns to the caller between packets. A
// stage whose answer has not arrived returns with sub_step unchanged and is tried again at the
// next call. Downloads ask for pieces until the announced total is held, test the whole block,
// then hand it to a callback or an event. Uploads send a chunk, compare the machine's running byte
// count with their own, and repeat. Both signal their end through sub_step_done, after failure as
// well as success.
bool download_block_good(const uint8_t* block, uint32_t total) {
  if (total % DOWNLOAD_BLOCK_STRIDE != 0) return false;
  uint32_t n = total / DOWNLOAD_BLOCK_STRIDE;
  for (uint32_t i = 0; i < n; ++i) {
    // The check bytes sit together behind all the data, not after each block. With total 66, n is
    // 2: data fills bytes 0 to 63, and bytes 64 and 65 check the first and second 32. A total of 0
    // gives n = 0 and passes.
    if (check_sum_rotate8(block + DOWNLOAD_BLOCK_DATA * i, DOWNLOAD_BLOCK_DATA) != block[DOWNLOAD_BLOCK_DATA * n + i])
      return false;
  }
  return true;
}

namespace {
constexpr const char* DOWNLOAD_CAPTION = "dataBuffer[3] != EX_ANSWER_READY_TO_SEND_DATA";
constexpr const char* DOWNLOAD_TEXT = "Command Error !";
// An upload chunk states its total length in a u16.
constexpr uint32_t UPLOAD_CHUNK_MAX = 0xFFFF - DATA_PACKET::HEADER;
}  // namespace

void COMMAND_MACHINE::transfer_sub_step() {
  // Each transfer owns four consecutive sub_step values, its base to base + 3. A value outside
  // both tested ranges falls to the 3D download, whose default case ends the transfer if the value
  // is not one of its own.
  if (sub_step >= SUB_UPLOAD && sub_step <= SUB_UPLOAD + 3) {
    upload_sub_step();
  } else if (sub_step >= SUB_DOWNLOAD_C9 && sub_step <= SUB_DOWNLOAD_C9 + 3) {
    download_sub_step(SUB_DOWNLOAD_C9, W_DOWNLOAD_C9);
  } else {
    download_sub_step(SUB_DOWNLOAD_3D, W_DOWNLOAD_DEVICE_INFO);
  }
}

// ---- downloads ----

void COMMAND_MACHINE::download_refuse() {
  show_message(DOWNLOAD_CAPTION, DOWNLOAD_TEXT);
  sub_step_done = 1;
}

void COMMAND_MACHINE::download_restart(uint32_t base) {
  // The counter holds restarts, not attempts, so the give-up message adds 1 for the first try.
  if (download_restarts >= DOWNLOAD_RESTARTS) {
    debug_line("download W %02Xh: block check failed %u times, given up",
               base == SUB_DOWNLOAD_C9 ? W_DOWNLOAD_C9 : W_DOWNLOAD_DEVICE_INFO, download_restarts + 1);
    download_refuse();
    return;
  }
  ++download_restarts;
  debug_line("download W %02Xh: block check failed, started again (%u)",
             base == SUB_DOWNLOAD_C9 ? W_DOWNLOAD_C9 : W_DOWNLOAD_DEVICE_INFO, download_restarts);
  // Going back to the base sends the W command again, and the next ready answer resets the
  // received count, so the whole block is fetched anew.
  sub_step = base;
}

void COMMAND_MACHINE::download_sub_step(uint32_t base, uint8_t command) {
  uint8_t* reply = dataBuffer.get();
  // The difference is unsigned: a sub_step below base wraps to a large number and reaches default.
  switch (sub_step - base) {
    case 0:
      take_W(command);
      sub_step = base + 1;
      break;
    case 1: {
      if (!receive_answer(reply)) return;
      if (reply[3] != EX_ANSWER_READY_TO_SEND_DATA) {
        download_refuse();
        break;
      }
      // Six data bytes are needed: the total as a BE u32, then the chunk size as a BE u16.
      if (reply_data_length() < 6) {
        debug_line("download W %02Xh: the ready answer holds no total", command);
        download_refuse();
        break;
      }
      uint32_t total = get_BE_u32(reply + 4);
      // Checked before the total is stored, because the later piece checks measure against
      // download_total alone.
      if (total > REPLY_BUFFER_SIZE) {
        debug_line("download W %02Xh: total %u passes the %u-byte buffer", command, total, uint32_t(REPLY_BUFFER_SIZE));
        download_refuse();
        break;
      }
      download_total = total;
      download_chunk = get_BE_u16(reply + 8);
      download_received = 0;
      download_empty_pieces = 0;
      sub_step = base + 2;
      break;
    }
    case 2: {
      // Steps 2 and 3 alternate until the total is held. A total of 0 asks for no piece and goes
      // straight to the block check.
      if (download_received < download_total) {
        send_data_block(DOWNLOAD_PIECE_ASK, DOWNLOAD_PIECE_ASK_SIZE);
        sub_step = base + 3;
        break;
      }
      if (!download_block_good(transfer_buffer.get(), download_total)) {
        download_restart(base);
        break;
      }
      // The check bytes are left out of the reported length: a total of 66 gives 66 / 33 * 32 =
      // 64. The division is exact because the block check has passed.
      uint32_t data_bytes = download_total / DOWNLOAD_BLOCK_STRIDE * DOWNLOAD_BLOCK_DATA;
      if (command == W_DOWNLOAD_DEVICE_INFO) {
        // the block goes with the bytes the machine delivered, so no listing
        // reads what an earlier transfer left in the buffer
        PORT_DATA descriptor;
        // The descriptor lives on this stack frame, so the callback must not keep its address
        // after returning.
        descriptor.records = transfer_buffer.get();
        descriptor.record_bytes = data_bytes;
        descriptor.data_length = data_bytes;
        if (port_data_callback)
          port_data_callback(port_data_context, PORT_DATA_DEVICE_INFO, reinterpret_cast<uint8_t*>(&descriptor));
      } else {
        raise_event(EVENT_DOWNLOAD_DONE, data_bytes, transfer_buffer.get());
      }
      sub_step_done = 1;
      break;
    }
    case 3: {
      if (!receive_answer(reply)) return;
      uint32_t n = reply_data_length();
      // Received never exceeds total, so the subtraction cannot wrap. With 60 of 66 bytes held, a
      // piece of 7 is refused and one of 6 completes the block.
      if (n > download_total - download_received) {
        debug_line("download W %02Xh: piece of %u bytes passes the total %u (%u held)", command, n, download_total,
                   download_received);
        download_refuse();
        break;
      }
      // A machine that answers every "PASS" with nothing would be asked for ever.
      download_empty_pieces = n == 0 ? download_empty_pieces + 1 : 0;
      if (download_empty_pieces >= DOWNLOAD_EMPTY_PIECES) {
        debug_line("download W %02Xh: %u empty pieces in a row (%u of %u bytes held), given up", command,
                   download_empty_pieces, download_received, download_total);
        download_refuse();
        break;
      }
      std::memcpy(transfer_buffer.get() + download_received, reply + 4, n);
      download_received += n;
      sub_step = base + 2;
      break;
    }
    default:
      sub_step_done = 1;
      break;
  }
}

// ---- uploads ----

void COMMAND_MACHINE::send_upload_chunk() {
  // The last chunk carries the rest: 1000 bytes in chunks of 400 go out as 400, 400 and 200.
  uint32_t k = std::min(upload_chunk, upload_size - upload_sent);
  send_data_block(upload_data + upload_sent, k, false, UPLOAD_CHUNK_START);
  // Counted at sending, before the answer, so the next step can compare the machine's count with
  // this sum.
  upload_sent += k;
}

void COMMAND_MACHINE::upload_sub_step() {
  uint8_t* reply = dataBuffer.get();
  auto fail = [this]() {
    upload_failed = 1;
    // The form must be tested before it is cleared below, or the waiting caller would not be
    // marked refused.
    if (upload_form == W_UPLOAD_WAIT) wait_refused[WAIT_UPLOAD] = 1;
    upload_form = 0;
    sub_step_done = 1;
  };
  switch (sub_step) {
    case SUB_UPLOAD: {
      // With both requests raised, the waiting form goes first and the other flag stays set for a
      // later run.
      if (flag_request_upload_wait) {
        flag_request_upload_wait = 0;
        upload_form = W_UPLOAD_WAIT;
      } else if (flag_request_upload) {
        flag_request_upload = 0;
        upload_form = W_UPLOAD;
      } else {
        sub_step_done = 1;
        break;
      }
      // Cleared ahead of the size check, since fail() sets it again.
      upload_failed = 0;
      if (upload_size == 0 || !upload_data) {
        debug_line("upload of 0 bytes refused");
        fail();
        break;
      }
      if (upload_form == W_UPLOAD_WAIT) {
        command_data[0] = W_UPLOAD_WAIT;
        put_BE_u32(command_data + 1, upload_size);
        put_BE_u32(command_data + 5, upload_value);
        send_command_data(9, CMD_MACHINE, command_data);
        note_progress(WAIT_UPLOAD);
      } else {
        command_data[0] = W_UPLOAD;
        put_BE_u32(command_data + 1, upload_size);
        send_command_data(5, CMD_MACHINE, command_data);
      }
      sub_step = SUB_UPLOAD + 1;
      break;
    }
    case SUB_UPLOAD + 1: {
      if (!receive_answer(reply)) return;
      if (upload_form == W_UPLOAD_WAIT) note_progress(WAIT_UPLOAD);
      if (reply[3] != EX_ANSWER_READY_TO_SEND_DATA) {
        debug_line("upload W %c refused, result %02Xh", upload_form, reply[3]);
        fail();
        break;
      }
      // A reply too short to hold the size counts as 0 and is refused with it. The largest size
      // accepted is 65531, the u16 limit less the 4 header bytes.
      uint32_t chunk = reply_data_length() >= 2 ? get_BE_u16(reply + 4) : 0;
      // A chunk of 0 bytes would never end; one over the u16 cannot be framed.
      if (chunk == 0 || chunk > UPLOAD_CHUNK_MAX) {
        debug_line("upload W %c: chunk size %u refused", upload_form, chunk);
        fail();
        break;
      }
      upload_chunk = chunk;
      upload_sent = 0;
      sub_step = SUB_UPLOAD + 2;
      break;
    }
    case SUB_UPLOAD + 2:
      send_upload_chunk();
      if (upload_form == W_UPLOAD_WAIT) note_progress(WAIT_UPLOAD);
      sub_step = SUB_UPLOAD + 3;
      break;
    case SUB_UPLOAD + 3: {
      if (!receive_answer(reply)) return;
      if (upload_form == W_UPLOAD_WAIT) note_progress(WAIT_UPLOAD);
      bool have_count = reply_data_length() >= 4;
      uint32_t count = have_count ? get_BE_u32(reply + 4) : 0;
      bool last = upload_sent == upload_size;
      // The machine reports a running sum, not the size of the last chunk: after two chunks of 400
      // it must answer 800. A reply without a count fails the test even though count reads as 0.
      bool count_good = have_count && count == upload_sent;
      if (!count_good) {
        char text[64];
        std::snprintf(text, sizeof text, "%d != %d", int32_t(count), int32_t(upload_sent));
        show_message("Error", text);
        // A wrong count stops the upload while chunks remain. After the last chunk the result code
        // is still evaluated, and the mismatch is recorded in upload_failed below.
        if (!last) {
          fail();
          break;
        }
      }
      if (!last) {
        sub_step = SUB_UPLOAD + 2;
        break;
      }
      if (reply[3] == EX_ANSWER_OK) {
        raise_event(EVENT_UPLOAD_DONE, 0, reply);
      } else {
        char text[64];
        std::snprintf(text, sizeof text, "error code = %02Xh", reply[3]);
        show_message("Command CRC Error !", text);
      }
      // Set before flag_upload_done, so the outcome is in place when the done flag goes up.
      if (reply[3] != EX_ANSWER_OK || !count_good) upload_failed = 1;
      flag_upload_done = 1;
      upload_form = 0;
      sub_step_done = 1;
      break;
    }
    default:
      sub_step_done = 1;
      break;
  }
}
