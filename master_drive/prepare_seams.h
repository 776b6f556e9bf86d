// What the master-drive preparation sees of the world besides the disk layer:
// the machine's engine and the window (log, boxes, controls, progress window).
#pragma once
#include <cstdint>
#include <string>

// How a waiting call of the engine ended.
enum class EngineWait : uint8_t { DONE, NOT_IDLE, DISCONNECTED, NO_PROGRESS, REFUSED };

class PrepareEngine {
 public:
  virtual ~PrepareEngine() = default;
  virtual bool connected() = 0;
  virtual EngineWait hand_over(const uint8_t id[4], uint32_t& result) = 0;
  virtual EngineWait take_back() = 0;
  // The request flag of the job table (0 = end of PC operation); none for
  // an index outside it.
  virtual void request_job(int job_index) = 0;
};

class PrepareSink {
 public:
  virtual ~PrepareSink() = default;
  virtual void log_line(const std::string& text) = 0;    // with its time stamp
  virtual void plain_line(const std::string& text) = 0;  // without
  virtual void clear_log() = 0;
  virtual int message(const std::string& caption, const std::string& text, int flags) = 0;
  virtual void enable_controls(bool enabled) = 0;
  virtual void show_progress() = 0;  // placed, prepared, its timer started
  virtual void stop_progress_timer() = 0;
  virtual void close_progress() = 0;
  virtual void close_window() = 0;
  virtual void debug_line(const std::string& text) = 0;
};
