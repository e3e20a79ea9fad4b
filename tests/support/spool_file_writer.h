// One spool file written as the spool's thread writes a packet's files:
// published, then its directory flushed. Returns the name it got; raises
// std::runtime_error with the reason when there is no file.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "spool/spool_file.h"

namespace vorel::test {

inline std::string WriteSpoolFile(std::string_view prefix, std::string_view stem, std::string_view extension,
                                  std::span<const std::uint8_t> bytes) {
  const std::vector<SpoolWritten> written = PublishSpoolFiles(
      {{std::string(prefix), std::string(stem), std::string(extension), {bytes.begin(), bytes.end()}}});
  if (written.size() != 1 || !written.front().file)
    throw std::runtime_error(written.empty() ? "nothing written" : written.front().error);
  FlushSpoolDirectory(prefix);
  return *written.front().file;
}

}  // namespace vorel::test
