/*
 * Turns a ProgramStatus into the status file's key=value text, a one-line summary and Prometheus
 * metrics, and carries it to the disk in three stages. StatusFile::Tick limits how often the
 * status is gathered and decides whether it changed. Its write callback passes a StatusWrite on to
 * a StatusWriterThread, which keeps only the newest one and runs the given writer off the event
 * loop. StatusFileWriter then adds the spool ages and replaces the status file and the metrics
 * file through temporary files.
 */
#include "app/program_status.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <utility>

namespace vorel {
namespace {

constexpr std::uint32_t kLookEveryMs = 1000;
constexpr std::uint32_t kRewriteEveryMs = 10'000;

// Off, and any value outside the named states, falls through to "off".
const char* Text(LinkState state) {
  switch (state) {
    case LinkState::Up: return "up";
    case LinkState::Down: return "down";
    case LinkState::Connecting: return "connecting";
    case LinkState::Off: break;
  }
  return "off";
}

const char* YesNo(bool value) { return value ? "yes" : "no"; }

// Writes a temporary file, then gives it the file's name.
std::error_code ReplaceFile(const std::filesystem::path& file, const std::string& text) {
  // The temporary name is the file's own with ".tmp" appended, for example vorel.status.tmp, so it
  // lies in the same directory as the file it replaces.
  std::filesystem::path temporary = file;
  temporary += ".tmp";
  std::error_code error;
  {
    // errno is cleared first so that a value found after a failed open comes from that open; an
    // open that sets no errno is reported as io_error.
    errno = 0;
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
      error = errno != 0 ? std::error_code(errno, std::generic_category()) : std::make_error_code(std::errc::io_error);
    } else {
      out << text;
      // Closing flushes the buffered text, so checking the stream after close also catches a flush
      // that failed, for example on a full disk.
      out.close();
      if (!out) error = std::make_error_code(std::errc::io_error);
    }
  }
  // Only a completely written temporary file takes the real name; until then the old file stays as
  // it was.
  if (!error) std::filesystem::rename(temporary, file, error);
  // On any failure the temporary file is removed, and its own error is ignored so that the caller
  // sees the first error.
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
  }
  return error;
}

// A label value with \, " and line ends escaped.
std::string LabelValue(const std::string& value) {
  std::string out;
  for (char c : value) {
    // A backslash or a quote gets a backslash before it, and a line feed becomes the two
    // characters \n, so the value a"b is written as a\"b.
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

std::string Number(double value) {
  char text[32];
  // Always three decimals: 12.5 seconds is written as 12.500.
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

// Builds the text in the order of the calls, so each metric's Begin must come before its Sample
// calls.
class Metrics {
 public:
  // A metric's HELP and TYPE lines, before its samples.
  void Begin(const char* name, const char* type, const char* help) {
    text_ += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  }
  void Sample(const char* name, const std::string& labels, const std::string& value) {
    text_ += name;
    // A sample without labels is written as the name and the value alone, for example vorel_up 1.
    if (!labels.empty()) text_ += "{" + labels + "}";
    text_ += " " + value + "\n";
  }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// Writes three lines for each port under its key, for example main.port=COM1, main.open=yes,
// main.station=up.
void AddPort(std::string& text, const char* key, const SerialPortStatus& port) {
  const std::string k(key);
  text += k + ".port=" + port.name + "\n";
  text += k + ".open=" + YesNo(port.open) + "\n";
  text += k + ".station=" + (port.stationLinkUp ? "up" : "down") + "\n";
}

}  // namespace

std::string IsoDateTime(TDateTime value) {
  const std::optional<DateTimeFields> f = DecodeDateTime(value);
  // A value that DecodeDateTime cannot turn into a date is written as none rather than as digits.
  if (!f) return "none";
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", f->year, f->month, f->day, f->hour, f->minute,
                f->second);
  return text;
}

std::string StatusSummary(const ProgramStatus& s) {
  // Gives, for example: main COM1 open, station up; second COM2 closed, station down; protocol 7
  // up; protocol 8 off; spool 3 .ddm, 0 .dd8.
  const auto port = [](const char* key, const SerialPortStatus& p) {
    return std::string(key) + " " + p.name + (p.open ? " open" : " closed") + ", station " +
           (p.stationLinkUp ? "up" : "down");
  };
  return port("main", s.main) + "; " + port("second", s.second) + "; protocol 7 " + Text(s.protocol7) +
         "; protocol 8 " + Text(s.protocol8) + "; spool " + std::to_string(s.ddmFiles) + " .ddm, " +
         std::to_string(s.dd8Files) + " .dd8";
}

std::string ComposeStatus(const ProgramStatus& s) {
  std::string text = std::string("state=") + (s.running ? "running" : "stopped") + "\n";
  text += "pid=" + std::to_string(s.pid) + "\n";
  text += "started=" + IsoDateTime(s.started) + "\n";
  // Ports and links are listed only while running. Last frames, spool counts and the stall value
  // follow either way, so an ended program's file still tells what waits in the spool.
  if (s.running) {
    AddPort(text, "main", s.main);
    AddPort(text, "second", s.second);
    text += std::string("protocol7=") + Text(s.protocol7) + "\n";
    text += std::string("protocol8=") + Text(s.protocol8) + "\n";
  }
  text += "main.last_frame=" + (s.main.lastFrame ? IsoDateTime(*s.main.lastFrame) : "none") + "\n";
  text += "second.last_frame=" + (s.second.lastFrame ? IsoDateTime(*s.second.lastFrame) : "none") + "\n";
  text += "spool.ddm=" + std::to_string(s.ddmFiles) + "\n";
  text += "spool.dd8=" + std::to_string(s.dd8Files) + "\n";
  if (s.longestStallMs) text += "loop.longest_stall_ms=" + std::to_string(*s.longestStallMs) + "\n";
  return text;
}

std::string ComposeMetrics(const ProgramStatus& s, TDateTime now) {
  Metrics m;
  m.Begin("vorel_up", "gauge", "1 while the driver runs, 0 once it has ended.");
  m.Sample("vorel_up", "", s.running ? "1" : "0");
  // Calls its callback for main and then for second, so every per-port metric lists its samples in
  // that order.
  const auto ports = [&s](const auto& each) {
    each("main", s.main);
    each("second", s.second);
  };
  // An ended program reports only vorel_up, the frame ages, the spool and the counters.
  if (s.running) {
    m.Begin("vorel_port_open", "gauge", "Whether the serial port is open; name is its current name.");
    ports([&m](const char* port, const SerialPortStatus& p) {
      m.Sample("vorel_port_open", std::string("port=\"") + port + "\",name=\"" + LabelValue(p.name) + "\"",
               p.open ? "1" : "0");
    });
    m.Begin("vorel_station_link_up", "gauge", "Whether the station link of the port is up (not silent too long).");
    ports([&m](const char* port, const SerialPortStatus& p) {
      m.Sample("vorel_station_link_up", std::string("port=\"") + port + "\"", p.stationLinkUp ? "1" : "0");
    });
    const std::pair<const char*, LinkState> links[] = {{"7", s.protocol7}, {"8", s.protocol8}};
    m.Begin("vorel_server_link_enabled", "gauge", "Whether the link to the server of the protocol is switched on.");
    // A link that is switched off still gets a 0 here. The two metrics below skip it, so their 0
    // and 1 samples cover only links that are on.
    for (const auto& [protocol, state] : links)
      m.Sample("vorel_server_link_enabled", std::string("protocol=\"") + protocol + "\"",
               state == LinkState::Off ? "0" : "1");
    m.Begin("vorel_server_link_up", "gauge",
            "Whether the link to the server of the protocol is up: connected, and on protocol 8 answered (links "
            "that are on).");
    for (const auto& [protocol, state] : links) {
      if (state != LinkState::Off)
        m.Sample("vorel_server_link_up", std::string("protocol=\"") + protocol + "\"", state == LinkState::Up ? "1" : "0");
    }
    m.Begin("vorel_server_link_connecting", "gauge",
            "Whether a connection attempt to the server of the protocol is under way (links that are on).");
    for (const auto& [protocol, state] : links) {
      if (state != LinkState::Off)
        m.Sample("vorel_server_link_connecting", std::string("protocol=\"") + protocol + "\"",
                 state == LinkState::Connecting ? "1" : "0");
    }
  }
  m.Begin("vorel_last_frame_age_seconds", "gauge", "Seconds since the port's last frame (ports that had one).");
  // A port without a last frame gets no sample, but the HELP and TYPE lines are written
  // regardless. The difference of two TDateTime values is taken as days and turned into seconds by
  // 86400, so 0.5 gives 43200.000.
  ports([&m, now](const char* port, const SerialPortStatus& p) {
    if (p.lastFrame)
      m.Sample("vorel_last_frame_age_seconds", std::string("port=\"") + port + "\"",
               Number((now - *p.lastFrame) * 86400.0));
  });
  m.Begin("vorel_spool_files", "gauge", "Spool files waiting: ddm for protocol 7, dd8 for protocol 8.");
  m.Sample("vorel_spool_files", "kind=\"ddm\"", std::to_string(s.ddmFiles));
  m.Sample("vorel_spool_files", "kind=\"dd8\"", std::to_string(s.dd8Files));
  m.Begin("vorel_spool_oldest_age_seconds", "gauge",
          "Seconds since the spool file the replay takes next (the oldest by name) was written.");
  // The ages are filled in by StatusFileWriter. A spool with no next file, or one whose time
  // cannot be read, has no age and gets no sample.
  if (s.ddmOldestAge) m.Sample("vorel_spool_oldest_age_seconds", "kind=\"ddm\"", Number(*s.ddmOldestAge));
  if (s.dd8OldestAge) m.Sample("vorel_spool_oldest_age_seconds", "kind=\"dd8\"", Number(*s.dd8OldestAge));
  // Writes a counter with one unlabelled sample. The received counter has two labelled samples, so
  // it writes its lines directly.
  const auto counter = [&m](const char* name, const char* help, std::uint64_t value) {
    m.Begin(name, "counter", help);
    m.Sample(name, "", std::to_string(value));
  };
  m.Begin("vorel_alarms_received_total", "counter",
          "Alarm frames (with an account) since the start; on the main port each is acknowledged, not "
          "acknowledged or awaiting its acknowledgement.");
  m.Sample("vorel_alarms_received_total", "port=\"main\"", std::to_string(s.alarms.received));
  m.Sample("vorel_alarms_received_total", "port=\"second\"", std::to_string(s.alarms.receivedSecond));
  counter("vorel_alarms_acknowledged_total", "Alarms of the main port the station got the ACK for.",
          s.alarms.acknowledged);
  counter("vorel_alarms_not_acknowledged_total",
          "Alarms of the main port without an ACK (nothing kept them, or the port closed first); the station "
          "sends them again.",
          s.alarms.notAcknowledged);
  m.Begin("vorel_alarms_awaiting_ack", "gauge",
          "Alarms of the main port whose ACK waits for a server's answer or for an earlier frame's.");
  m.Sample("vorel_alarms_awaiting_ack", "", std::to_string(s.alarms.awaitingAck));
  counter("vorel_alarms_not_kept_total",
          "Copies of events for an output that were neither delivered, nor on their way, nor spooled.",
          s.alarms.notKept);
  counter("vorel_alarms_dropped_total",
          "Protocol-8 copies of events dropped by NotSendToDiskMivo8 while the link could not take them "
          "(the station was acknowledged all the same).",
          s.alarms.dropped);
  m.Begin("vorel_delivered_total", "counter",
          "Events (on protocol 7 also station-link reports) their server has: acknowledged by its TCP "
          "(protocol 7) or answered (protocol 8).");
  m.Sample("vorel_delivered_total", "protocol=\"7\"", std::to_string(s.alarms.deliveredProtocol7));
  m.Sample("vorel_delivered_total", "protocol=\"8\"", std::to_string(s.alarms.deliveredProtocol8));
  return m.Text();
}

std::optional<double> SpoolFileAge(const std::optional<std::string>& file) {
  if (!file) return std::nullopt;
  std::error_code error;
  // A file that cannot be looked up, such as one removed since the status was gathered, gives no
  // age.
  const auto written = std::filesystem::last_write_time(*file, error);
  if (error) return std::nullopt;
  const std::chrono::duration<double> age = std::filesystem::file_time_type::clock::now() - written;
  // A write time ahead of the file system's clock gives a negative age, which is shown as 0, so
  // -2.5 becomes 0.0.
  return std::max(0.0, age.count());
}

StatusFile::StatusFile(IClock& clock, std::function<void(StatusWrite)> write)
    : clock_(clock), write_(std::move(write)) {}

void StatusFile::Tick(const std::function<ProgramStatus()>& look) {
  const std::uint32_t now = clock_.TickCount();
  // The first call always looks; after that, it looks at most once per kLookEveryMs. The unsigned
  // subtraction survives a TickCount wrap: a last look at 4294967000 and a now of 200 give 496,
  // which is still too soon.
  if (looked_ && now - lastLook_ < kLookEveryMs) return;
  looked_ = true;
  lastLook_ = now;
  const ProgramStatus status = look();
  const std::string body = ComposeStatus(status);
  // The body leaves out the updated= line, so an unchanged status compares equal and is skipped
  // until 10000 ms have passed since the last write. The first body always differs from the empty
  // lastBody_, because it begins with state=.
  if (body == lastBody_ && now - lastWrite_ < kRewriteEveryMs) return;
  WriteText(body, status);
}

// Skips both limits, yet sets lastBody_ and lastWrite_ like any other write.
void StatusFile::Write(const ProgramStatus& status) { WriteText(ComposeStatus(status), status); }

void StatusFile::WriteText(const std::string& body, const ProgramStatus& status) {
  lastWrite_ = clock_.TickCount();
  lastBody_ = body;
  // The same Now() stamps the updated= line and travels in the StatusWrite for the frame ages in
  // the metrics, so both files agree on the moment.
  const TDateTime now = clock_.Now();
  write_({body + "updated=" + IsoDateTime(now) + "\n", status, now});
}

StatusFileWriter::StatusFileWriter(std::filesystem::path file, std::function<void(const std::string&)> report)
    : file_(std::move(file)), report_(std::move(report)) {}

void StatusFileWriter::Write(StatusWrite write) {
  // The ages are read when the write runs, so they count up to that moment rather than to when the
  // status was gathered.
  write.status.ddmOldestAge = SpoolFileAge(write.status.ddmNext);
  write.status.dd8OldestAge = SpoolFileAge(write.status.dd8Next);
  std::error_code error = ReplaceFile(file_, write.text);
  // The metrics file goes beside the status file and is tried only after the status file was
  // written.
  if (!error) error = ReplaceFile(file_.parent_path() / kMetricsFileName, ComposeMetrics(write.status, write.now));
  if (!error) {
    failing_ = false;
    return;
  }
  if (failing_) return;
  failing_ = true;
  if (report_) report_("status file " + file_.string() + " not written: " + error.message());
}

StatusWriterThread::StatusWriterThread(std::function<void(StatusWrite)> write)
    : write_(std::move(write)), thread_([this] { Run(); }) {}

StatusWriterThread::~StatusWriterThread() { Stop(); }

// stopping_ is set under the mutex so that Run's wait cannot miss it. The joinable check turns a
// second Stop, such as the destructor's after an explicit call, into a mere notify.
void StatusWriterThread::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void StatusWriterThread::Write(StatusWrite write) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    // Overwrites any status still waiting, so a slow disk costs the statuses in between but never
    // builds a growing queue.
    waiting_ = std::move(write);
  }
  wake_.notify_one();
}

void StatusWriterThread::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Wakes for a new status or for the stop. waiting_ is tested before stopping_, so a status
    // queued before Stop is still written before the thread returns.
    wake_.wait(lock, [this] { return waiting_ || stopping_; });
    if (!waiting_) return;  // stopping, and nothing waits
    StatusWrite write = std::move(*waiting_);
    waiting_.reset();
    // The mutex is released during the write so that Write from the event loop never waits for the
    // disk; a status that arrives meanwhile is written on the next turn of the loop.
    lock.unlock();
    try {
      write_(std::move(write));
    } catch (...) {
      // A status that cannot be put together or written is only a status:
      // the next one is tried all the same.
    }
    lock.lock();
  }
}

}  // namespace vorel
