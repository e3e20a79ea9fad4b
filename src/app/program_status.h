// What the driver tells about itself without its window: the status file
// "vorel.status" in its working directory, key=value lines in UTF-8, kept
// current while it runs and read by "vorel --status".
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/clock.h"
#include "station/station_status.h"

namespace vorel {

inline constexpr char kStatusFileName[] = "vorel.status";

// The station's state (station_status.h) and the program's own.
struct ProgramStatus : StationStatus {
  bool running = true;  // false: the program has ended
  std::int64_t pid = 0;
  TDateTime started = 0;
  // Seconds since the file each replay takes next was written, if any.
  std::optional<double> ddmOldestAge;
  std::optional<double> dd8OldestAge;
  // The event loop's longest stall so far (VOREL_STALL_PROBE only).
  std::optional<std::int64_t> longestStallMs;
};

// "2026-12-10T12:00:05", local time; "none" for a value that is no date.
std::string IsoDateTime(TDateTime value);

// One line for the service manager's status (systemctl status): the ports
// with their station links, both links and what waits in the spool.
std::string StatusSummary(const ProgramStatus& status);

// The status file's lines, all but the closing "updated=" line. An ended
// program names no port or link: it holds none.
std::string ComposeStatus(const ProgramStatus& status);

// The same status in Prometheus' text format, for node_exporter's textfile
// collector ("vorel.prom" beside the status file). `now` gives the last
// frames' ages.
std::string ComposeMetrics(const ProgramStatus& status, TDateTime now);

// Seconds since the file was last written, by the file system's clock; none
// without a file.
std::optional<double> SpoolFileAge(const std::optional<std::string>& file);

inline constexpr char kMetricsFileName[] = "vorel.prom";

// One status on its way to the disk: the status file's whole text and, for
// the metrics file beside it, the status it tells and when it was taken.
struct StatusWrite {
  std::string text;
  ProgramStatus status;
  TDateTime now = 0;
};

// Keeps the status file current: the program is looked at no more than once
// a second; the file is written when what it says changed, and every 10 s
// regardless, so that a reader can tell a driver that stopped writing it.
// Deciding and composing only: `write` takes the status to the disk.
class StatusFile {
 public:
  StatusFile(IClock& clock, std::function<void(StatusWrite)> write);

  // Called from a frequent timer; `look` gathers the status when it is due.
  void Tick(const std::function<ProgramStatus()>& look);
  // Writes at once (the end of the program).
  void Write(const ProgramStatus& status);

 private:
  void WriteText(const std::string& body, const ProgramStatus& status);

  IClock& clock_;
  std::function<void(StatusWrite)> write_;
  bool looked_ = false;
  std::uint32_t lastLook_ = 0;
  std::uint32_t lastWrite_ = 0;
  std::string lastBody_;
};

// Puts a status on the disk: the status file, then the metrics file beside
// it, each text going to a temporary file first and then taking the file's
// name, so a reader never sees half of it. The ages of the spool files each
// replay takes next are read here, from the file system.
class StatusFileWriter {
 public:
  // report: told once when the files cannot be written, and again only after
  // a write that worked.
  StatusFileWriter(std::filesystem::path file, std::function<void(const std::string&)> report);

  void Write(StatusWrite write);

 private:
  std::filesystem::path file_;
  std::function<void(const std::string&)> report_;
  bool failing_ = false;
};

// Runs a status writer on a thread of its own, so that the event loop never
// waits for the disk (a card, a network share, a file system that hangs).
// Only the newest status waits there: one not yet begun when the next comes
// is dropped for it.
class StatusWriterThread {
 public:
  explicit StatusWriterThread(std::function<void(StatusWrite)> write);
  ~StatusWriterThread();  // stops
  StatusWriterThread(const StatusWriterThread&) = delete;
  StatusWriterThread& operator=(const StatusWriterThread&) = delete;

  void Write(StatusWrite write);
  // Writes what waits, then ends the thread (the end of the program, once
  // its loop no longer runs); a status given after it is not written.
  void Stop();

 private:
  void Run();

  std::function<void(StatusWrite)> write_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<StatusWrite> waiting_;
  bool stopping_ = false;
  std::thread thread_;  // last: started once the rest is there
};

}  // namespace vorel
