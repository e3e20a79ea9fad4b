/*
 * Gathers the program's status on each tick of the station runtime and passes it through the
 * StatusFile limit, the writer thread and the disk writer in turn. Only when a look is due does it
 * also emit the one-line summary and the link-change lines on standard error.
 */
#include "app/status_keeper.h"

#include <QCoreApplication>

#include <utility>

#include "app/operator_log.h"
#include "base/uncaught_error.h"

namespace vorel {

// Members are built in declaration order, disk_ then writer_ then file_, so each lambda captures a
// member that is already built. They are destroyed in the reverse order, which stops the thread
// before disk_ goes.
StatusKeeper::StatusKeeper(StationRuntime& runtime, std::filesystem::path file,
                           std::function<void(const std::string&)> statusChanged)
    : runtime_(runtime),
      statusChanged_(std::move(statusChanged)),
      disk_(std::move(file),
            [](const std::string& problem) { WriteToStderr(Severity::Error, "vorel: " + problem + "\n"); }),
      writer_([this](StatusWrite write) { disk_.Write(std::move(write)); }),
      file_(runtime.Clock(), [this](StatusWrite write) { writer_.Write(std::move(write)); }) {
  if (!qEnvironmentVariableIsEmpty("VOREL_STALL_PROBE")) stallProbe_ = std::make_unique<StallProbe>(this);
  connect(&runtime_, &StationRuntime::ticked, this, [this] {
    RunGuarded([this] {
      file_.Tick([this] {
        const ProgramStatus status = Look(true);
        if (statusChanged_) statusChanged_(StatusSummary(status));
        for (const auto& [severity, line] : linkChanges_.Look(status)) WriteToStderr(severity, line);
        return status;
      });
    });
  });
}

void StatusKeeper::WriteEnded() {
  try {
    file_.Write(Look(false));
  } catch (...) {
    // the end goes on
  }
  // Stop lets the thread write this last queued status before it returns.
  writer_.Stop();
}

ProgramStatus StatusKeeper::Look(bool running) {
  ProgramStatus s;
  // The last status of a run reads the spool directory itself.
  if (!running) runtime_.Core().ReadSpoolDirectory();
  static_cast<StationStatus&>(s) = runtime_.Core().Status();
  s.running = running;
  s.pid = QCoreApplication::applicationPid();
  s.started = runtime_.StartedAt();
  if (stallProbe_) s.longestStallMs = stallProbe_->LongestMs();
  return s;
}

}  // namespace vorel
