// SYSTEM_DATABASE: the machines this PC remembers (at most eight) in
// DATABASE/VARO_DOR_QM24.DB4, and the machine pictures loaded with it.
#pragma once
#include <array>
#include <cstddef>
#include <string>

#include "common/machine_info.h"
#include "log/database_result.h"
#include "main/machine_pictures.h"

inline constexpr const char* SYSTEM_DATABASE_FILE_NAME = "VARO_DOR_QM24.DB4";
inline constexpr const char* SYSTEM_DATABASE_VERSION = "2.01.10.02";

class SYSTEM_DATABASE {
 public:
  static constexpr size_t RECORD_COUNT = 8;
  static constexpr size_t TITLE_OFFSET = 0;
  static constexpr size_t TITLE_WIDTH = 100;
  static constexpr size_t VERSION_OFFSET = 100;
  static constexpr size_t VERSION_WIDTH = 20;
  static constexpr size_t RECORDS_OFFSET = 120;
  static constexpr size_t FILE_SIZE = RECORDS_OFFSET + RECORD_COUNT * MACHINE_INFO::SIZE;
  static_assert(FILE_SIZE == 9464);

  SYSTEM_DATABASE();
  // Releases the pictures only: the owner saves with save_changes and tells
  // the operator when that fails, which a destructor could not.
  ~SYSTEM_DATABASE();
  SYSTEM_DATABASE(const SYSTEM_DATABASE&) = delete;
  SYSTEM_DATABASE& operator=(const SYSTEM_DATABASE&) = delete;

  // Loads the pictures from the program file (or the table's files), then
  // reads the database. A picture that cannot be loaded is drawn instead and
  // the first one is named in one message; the load goes on.
  DATABASE_RESULT load(const std::string& database_path, const std::string& program_path);
  // Writes a new file of empty records; refused (DATABASE_CREATE_FAIL) when
  // anything already exists at the path, so a file load refused stays as it is.
  DATABASE_RESULT create(const std::string& database_path);
  // Writes the whole file atomically; refused unless load or create passed.
  DATABASE_RESULT save();
  // Saves when the records changed since the last read or write; DATABASE_PASS
  // when nothing changed. A failed save leaves the file as it was.
  DATABASE_RESULT save_changes();

  // Position of the used record with the machine's machineID (exact, case-sensitive).
  bool find_record(int& position, const MACHINE_INFO& machine) const;
  // Overwrites record index (0..7) and marks it used; other indexes change nothing.
  void store_record(int index, const MACHINE_INFO& machine);
  // Takes the first free record, clears the machine's own u32 at 320 and
  // PC_LOG_lastNo, stores it and saves; false when all eight are used.
  bool add_record(int& index, MACHINE_INFO& machine);
  // The machine's picture pair in pictures (pair 0 when none matches).
  int picture_index(const MACHINE_INFO& machine) const;
  static std::string error_name(int code);

  // Only a used byte of exactly 1 marks a machine.
  bool record_used(int index) const;
  int used_record_count() const;
  bool usable() const { return usable_; }

  PictureStore pictures;  // bitmapOn, bitmapOff, pictureKeys, pictureCount
  std::array<MACHINE_INFO, RECORD_COUNT> records{};
  std::array<MACHINE_INFO, RECORD_COUNT> savedRecords{};
  std::string databasePath;

 private:
  bool records_changed() const;
  DATABASE_RESULT write_image(bool empty_records);
  bool usable_ = false;  // load or create passed: the file is ours to write
};

// The message that names the first picture that could not be loaded.
std::string picture_failure_message(const std::string& what);
// The message of a save at close that failed: the file and the result's name.
std::string database_save_failure_message(const std::string& path, int result);
