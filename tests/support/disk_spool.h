// The spool's disk work on the real disk, done at once in the caller's turn:
// for tests and benchmarks that hand the outputs or the replays a spool
// writer without the spool's thread.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "spool/spool_writer.h"

namespace vorel::test {

struct DiskSpool {
  PosixSpoolDisk disk;
  InlineSpoolWriter writer{disk};
};

// One spool file written as the spool's thread writes a packet's files
// (WriteSpoolFiles: published, then its directory flushed). Returns the
// name it got; raises std::runtime_error with the reason when there is none.
inline std::string WriteSpoolFile(std::string_view prefix, std::string_view stem, std::string_view extension,
                                  std::span<const std::uint8_t> bytes) {
  PosixSpoolDisk disk;
  const SpoolWritten written = WriteSpoolFiles(
      disk, {{std::string(prefix), std::string(stem), std::string(extension), {bytes.begin(), bytes.end()}}}).at(0);
  if (!written.file) throw std::runtime_error(written.error);
  return *written.file;
}

}  // namespace vorel::test
