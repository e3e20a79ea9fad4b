// The driver's status without its window: the status file's text, when it is
// written, what "vorel --status" makes of it, and the log lines on standard
// error.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/operator_log.h"
#include "app/program_status.h"
#include "app/status_command.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace vorel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// TDateTime counts days, so the half day falls at noon and kSecond below is 1/86400 of a day.
const TDateTime kNoon = 46366.5;           // 2026-12-10 12:00:00
const TDateTime kSecond = 1.0 / 86400.0;  // one second as a date-time

// The default `running` is left as is, and the first expected text shows it reads as running; each
// later test starts from this status and changes only what it checks.
ProgramStatus Sample() {
  ProgramStatus s;
  s.pid = 4242;
  s.started = kNoon;
  // The fields are name, open, station up and last frame, so the main port's last frame is 65
  // seconds after the start and prints one minute five seconds later.
  s.main = {"/dev/serial/by-id/usb-station", true, true, kNoon + 65 * kSecond};
  // The second port has no last frame, so the text shows "none" and the metrics give it no age at
  // all.
  s.second = {"COM255", false, false, std::nullopt};
  s.protocol7 = LinkState::Off;
  s.protocol8 = LinkState::Down;
  s.ddmFiles = 0;
  s.dd8Files = 3;
  return s;
}

TEST(ProgramStatus, RunningAndEndedTexts) {
  EXPECT_EQ(ComposeStatus(Sample()),
            "state=running\n"
            "pid=4242\n"
            "started=2026-12-10T12:00:00\n"
            "main.port=/dev/serial/by-id/usb-station\n"
            "main.open=yes\n"
            "main.station=up\n"
            "second.port=COM255\n"
            "second.open=no\n"
            "second.station=down\n"
            "protocol7=off\n"
            "protocol8=down\n"
            "main.last_frame=2026-12-10T12:01:05\n"
            "second.last_frame=none\n"
            "spool.ddm=0\n"
            "spool.dd8=3\n");
  // A stopped status drops every port, station and protocol line; `started`, the last frames and
  // the spool counts stay.
  ProgramStatus ended = Sample();
  ended.running = false;
  EXPECT_EQ(ComposeStatus(ended),
            "state=stopped\n"
            "pid=4242\n"
            "started=2026-12-10T12:00:00\n"
            "main.last_frame=2026-12-10T12:01:05\n"
            "second.last_frame=none\n"
            "spool.ddm=0\n"
            "spool.dd8=3\n")
      << "an ended driver holds no port and no link; what waits in the spool still counts";
}

// What node_exporter's textfile collector accepts: every sample under its
// own family's HELP and TYPE, the families one after the other, label values
// escaped, and the values an alert rule looks at.
TEST(ProgramStatus, MetricsInPrometheusTextFormat) {
  // The main port's name carries both a quote and a backslash, so the label escaping below is
  // exercised.
  ProgramStatus s = Sample();
  s.main.name = "/dev/vorel/\"north\"\\COM1";
  s.protocol7 = LinkState::Up;
  s.protocol8 = LinkState::Connecting;
  s.dd8OldestAge = 125.5;
  s.alarms.received = 7;
  s.alarms.receivedSecond = 6;
  s.alarms.acknowledged = 5;
  s.alarms.notAcknowledged = 1;
  s.alarms.awaitingAck = 1;
  s.alarms.notKept = 2;
  s.alarms.dropped = 8;
  s.alarms.deliveredProtocol7 = 4;
  s.alarms.deliveredProtocol8 = 3;
  // The metrics are composed 100 seconds after the start, so the main port's frame from 65 seconds
  // is 35 seconds old and prints as 35.000.
  const std::string text = ComposeMetrics(s, kNoon + 100 * kSecond);

  const std::regex help(R"(# HELP (vorel_[a-z0-9_]+) \S.*)");
  const std::regex type(R"(# TYPE (vorel_[a-z0-9_]+) (gauge|counter))");
  // A sample line is a metric name, an optional brace list of label="value" pairs whose values may
  // hold backslash escapes, then an integer or decimal value.
  const std::regex sample(R"re((vorel_[a-z0-9_]+)(\{[a-z]+="(?:[^"\\]|\\.)*"(?:,[a-z]+="(?:[^"\\]|\\.)*")*\})? -?[0-9]+(\.[0-9]+)?)re");
  std::istringstream lines(text);
  std::vector<std::string> families;
  std::string typed;
  // Each HELP opens a new family, its TYPE must name that same family, and every sample up to the
  // next HELP must use the last typed name.
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, help)) {
      // This is an ASSERT, so the first family seen twice ends the test at once.
      ASSERT_EQ(std::count(families.begin(), families.end(), m[1].str()), 0) << "a family twice: " << line;
      families.push_back(m[1]);
    } else if (std::regex_match(line, m, type)) {
      ASSERT_FALSE(families.empty());
      EXPECT_EQ(m[1].str(), families.back()) << line;
      typed = m[1];
      if (m[2] == "counter") {
        // A counter family must end in `_total`; gauges carry no such rule.
        EXPECT_TRUE(typed.ends_with("_total")) << line;
      }
    } else {
      ASSERT_TRUE(std::regex_match(line, m, sample)) << "not a sample: " << line;
      EXPECT_EQ(m[1].str(), typed) << "a sample outside its family: " << line;
    }
  }
  for (const char* expected : {
           "vorel_up 1\n",
           "vorel_port_open{port=\"main\",name=\"/dev/vorel/\\\"north\\\"\\\\COM1\"} 1\n",
           "vorel_port_open{port=\"second\",name=\"COM255\"} 0\n",
           "vorel_station_link_up{port=\"main\"} 1\n",
           "vorel_station_link_up{port=\"second\"} 0\n",
           "vorel_server_link_enabled{protocol=\"7\"} 1\n",
           "vorel_server_link_up{protocol=\"7\"} 1\n",
           "vorel_server_link_up{protocol=\"8\"} 0\n",
           "vorel_server_link_connecting{protocol=\"7\"} 0\n",
           "vorel_server_link_connecting{protocol=\"8\"} 1\n",
           "vorel_last_frame_age_seconds{port=\"main\"} 35.000\n",
           "vorel_spool_files{kind=\"ddm\"} 0\n",
           "vorel_spool_files{kind=\"dd8\"} 3\n",
           "vorel_spool_oldest_age_seconds{kind=\"dd8\"} 125.500\n",
           "vorel_alarms_received_total{port=\"main\"} 7\n",
           "vorel_alarms_received_total{port=\"second\"} 6\n",
           "vorel_alarms_awaiting_ack 1\n",
           "vorel_alarms_dropped_total 8\n",
           "vorel_alarms_acknowledged_total 5\n",
           "vorel_alarms_not_acknowledged_total 1\n",
           "vorel_alarms_not_kept_total 2\n",
           "vorel_delivered_total{protocol=\"7\"} 4\n",
           "vorel_delivered_total{protocol=\"8\"} 3\n",
       })
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\nin:\n" << text;
  // The second port has no last frame and the ddm spool has no oldest age, so neither line may
  // appear in any form.
  EXPECT_EQ(text.find("last_frame_age_seconds{port=\"second\""), std::string::npos) << "no frame, no age";
  EXPECT_EQ(text.find("spool_oldest_age_seconds{kind=\"ddm\""), std::string::npos) << "no file, no age";

  // Composed again with `running` false, the output must report down and hold no port lines.
  s.running = false;
  const std::string ended = ComposeMetrics(s, kNoon);
  EXPECT_NE(ended.find("vorel_up 0\n"), std::string::npos);
  EXPECT_EQ(ended.find("vorel_port_open"), std::string::npos) << "an ended driver holds no port";
}

// `StatusSummary` gives the same facts as `ComposeStatus` on one line, with ports and protocols
// separated by semicolons.
TEST(ProgramStatus, OneLineForTheServiceManager) {
  EXPECT_EQ(StatusSummary(Sample()),
            "main /dev/serial/by-id/usb-station open, station up; second COM255 closed, station down; "
            "protocol 7 off; protocol 8 down; spool 0 .ddm, 3 .dd8");
  ProgramStatus trying = Sample();
  trying.protocol8 = LinkState::Connecting;
  // A connecting link appears as "connecting" both in the summary and in the status file.
  EXPECT_NE(StatusSummary(trying).find("; protocol 8 connecting;"), std::string::npos);
  EXPECT_NE(ComposeStatus(trying).find("\nprotocol8=connecting\n"), std::string::npos);
}

// `StatusFile` decides when to look at the status and when to write it, and hands each write to
// `StatusFileWriter`; the writer puts the text on disk and passes any failure message to
// `reports`.
class StatusFileTest : public ::testing::Test {
 protected:
  std::string Read() const { return fs::exists(file) ? test::ReadFile(file) : std::string(); }

  test::TempDir dir;
  fs::path file = dir / "vorel.status";
  test::FakeClock clock{kNoon, 5000};
  std::vector<std::string> reports;
  StatusFileWriter disk{file, [this](const std::string& r) { reports.push_back(r); }};
  StatusFile status{clock, [this](StatusWrite write) { disk.Write(std::move(write)); }};
  ProgramStatus now = Sample();
  // `looks` counts how often the `StatusFile` actually called the status provider, which is
  // separate from how often `Tick` was called.
  int looks = 0;
  // `Tick` offers the provider on every call, but the status is fetched only when a look is due.
  void Tick() {
    status.Tick([this] {
      ++looks;
      return now;
    });
  }
};

TEST_F(StatusFileTest, LooksOnceASecondWritesOnChangeAndEveryTenSeconds) {
  // The first tick always looks and writes, and an "updated" line with the clock's time follows
  // the composed text.
  Tick();
  EXPECT_EQ(Read(), ComposeStatus(now) + "updated=2026-12-10T12:00:00\n");
  // Four advances of 200 ms reach only 800 ms past the first look, so none of these ticks looks.
  for (int i = 0; i < 4; ++i) {
    clock.Advance(200);
    Tick();
  }
  EXPECT_EQ(looks, 1) << "no look within a second";

  // This advance brings the total to 1000 ms, so a look is due, and the changed spool count is
  // written at that same tick.
  clock.Advance(200);  // a second after the first look
  now.dd8Files = 4;
  Tick();
  EXPECT_EQ(looks, 2);
  EXPECT_EQ(Read(), ComposeStatus(now) + "updated=2026-12-10T12:00:01\n") << "a change is written at once";

  // Nine advances bring the clock from 1 s to 10 s; the status is unchanged, so the file keeps its
  // 1 s stamp.
  for (int s = 2; s < 11; ++s) {
    clock.Advance(1000);
    Tick();
  }
  EXPECT_EQ(Read(), ComposeStatus(now) + "updated=2026-12-10T12:00:01\n") << "nothing changed: nothing written";
  // At 11 s ten seconds have passed since the last write, so the same text is written again with a
  // new stamp.
  clock.Advance(1000);
  Tick();
  EXPECT_EQ(Read(), ComposeStatus(now) + "updated=2026-12-10T12:00:11\n") << "rewritten after ten seconds";
  std::vector<fs::path> files(fs::directory_iterator(dir.Path()), {});
  std::sort(files.begin(), files.end());
  // After sorting, "vorel.prom" comes before "vorel.status"; any temporary file left behind would
  // make the list longer.
  EXPECT_EQ(files, (std::vector<fs::path>{dir / "vorel.prom", file})) << "no temporary file is left";
  EXPECT_EQ(test::ReadFile(dir / "vorel.prom"), ComposeMetrics(now, clock.Now())) << "the metrics beside it";
  EXPECT_TRUE(reports.empty());
}

TEST_F(StatusFileTest, AFileThatCannotBeWrittenIsReportedOnceUntilItWorksAgain) {
  // With a directory at the temporary path, every write fails before the status file is replaced.
  fs::create_directory(dir / "vorel.status.tmp");  // where the text would go first
  Tick();
  // The second tick comes ten seconds later and rewrites, yet the failure repeats without a second
  // report.
  clock.Advance(10'000);
  Tick();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("vorel.status not written"), std::string::npos) << reports[0];

  fs::remove(dir / "vorel.status.tmp");
  clock.Advance(10'000);
  Tick();
  EXPECT_NE(Read().find("state=running"), std::string::npos);
  // Blocking the temporary path again and changing `ddmFiles` forces a write one second later;
  // because the last write succeeded, this failure is reported anew.
  fs::create_directory(dir / "vorel.status.tmp");
  now.ddmFiles = 1;
  clock.Advance(1000);
  Tick();
  EXPECT_EQ(reports.size(), 2u) << "a new failure after a write that worked";
}

TEST_F(StatusFileTest, TheMetricsTellTheAgeOfTheSpoolFileEachReplayTakesNext) {
  const fs::path next = dir / "00000042.ddm";
  test::WriteFile(next, "x");
  // The file's modification time is set 100 seconds back; the 5-second tolerance below leaves room
  // for time spent running the test.
  fs::last_write_time(next, fs::file_time_type::clock::now() - 100s);
  now.ddmNext = next.string();
  // The `dd8Next` path does not exist, so no dd8 age is written even though `dd8Files` is 3.
  now.dd8Next = (dir / "gone.dd8").string();  // taken meanwhile: no age
  Tick();
  const std::string metrics = test::ReadFile(dir / "vorel.prom");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(metrics, m, std::regex(R"re(vorel_spool_oldest_age_seconds\{kind="ddm"\} ([0-9.]+))re")))
      << metrics;
  EXPECT_NEAR(std::stod(m[1].str()), 100.0, 5.0);
  EXPECT_EQ(metrics.find("vorel_spool_oldest_age_seconds{kind=\"dd8\"}"), std::string::npos) << metrics;
}

// The event loop hands a status over and goes on, however long the disk
// takes; a status still waiting when a newer one comes is dropped for it, and
// the stop at the end writes what waits, and nothing after it.
TEST(StatusWriterThread, TheLoopNeverWaitsAndOnlyTheNewestStatusWaits) {
  std::mutex mutex;
  std::condition_variable changed;
  bool diskFree = false;
  std::vector<std::string> written;
  std::future<void> handedOver;
  {
    // The callback records each text, then blocks until `diskFree` is set, so the writer thread
    // stays stuck inside "first".
    StatusWriterThread writer([&](StatusWrite write) {
      std::unique_lock lock(mutex);
      written.push_back(write.text);
      changed.notify_all();
      changed.wait(lock, [&] { return diskFree; });  // a disk that hangs
    });
    writer.Write({"first", {}, 0});
    {
      std::unique_lock lock(mutex);
      // The later writes must not start until "first" is actually inside the callback, or "second"
      // might be taken up before the writer is busy.
      ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return written.size() == 1; }));
    }
    // The two writes run on a separate thread so that, if `Write` blocked, the check below would
    // time out instead of hanging the test.
    handedOver = std::async(std::launch::async, [&] {
      writer.Write({"second", {}, 0});
      writer.Write({"third", {}, 0});
    });
    EXPECT_EQ(handedOver.wait_for(10s), std::future_status::ready) << "the loop waited for the disk";
    {
      std::lock_guard lock(mutex);
      diskFree = true;
    }
    changed.notify_all();
    handedOver.wait();
    // `Stop` lets the waiting "third" be written; "second" was replaced before the disk came free.
    writer.Stop();
    EXPECT_EQ(written, (std::vector<std::string>{"first", "third"}));
    // A write after `Stop` is dropped, as shown both here and after the writer is destroyed.
    writer.Write({"after the end", {}, 0});
  }
  EXPECT_EQ(written, (std::vector<std::string>{"first", "third"}));
}

TEST(StatusCommand, VerdictOfTheStatusFile) {
  const struct {
    const char* text;
    std::chrono::seconds age;
    StatusVerdict verdict;
  } rows[] = {
      {"state=running\npid=1\n", 3s, StatusVerdict::Running},
      {"state=running\npid=1\n", 30s, StatusVerdict::Running},
      {"state=running\npid=1\n", 31s, StatusVerdict::Stale},
      {"state=running\npid=1\n", -20s, StatusVerdict::Running},  // the clock was set back a little
      {"state=running\npid=1\n", -3600s, StatusVerdict::Stale},
      {"pid=1\nstate=stopped\n", 3600s, StatusVerdict::Stopped},
      {"", 0s, StatusVerdict::Missing},
      {"[port]\nComPort=COM3\n", 0s, StatusVerdict::Missing},
  };
  for (const auto& r : rows) EXPECT_EQ(JudgeStatus(r.text, r.age), r.verdict) << r.text << r.age.count();
}

TEST(StatusCommand, PrintsTheFileAndAnswersWithTheVerdict) {
  test::TempDir dir;
  std::ostringstream out, err;
  // The exit code is 4 when the file is missing, 0 when it is fresh and 1 when it is stale; the
  // text goes to `out` and the verdict's message to `err`.
  EXPECT_EQ(RunStatusCommand(dir.Path(), out, err), 4);
  EXPECT_TRUE(out.str().empty());
  EXPECT_NE(err.str().find("no status file"), std::string::npos);

  const std::string text = ComposeStatus(Sample()) + "updated=2026-12-10T12:00:00\n";
  test::WriteFile(dir / "vorel.status", text);
  out.str("");
  err.str("");
  EXPECT_EQ(RunStatusCommand(dir.Path(), out, err), 0);
  EXPECT_EQ(out.str(), text);
  EXPECT_TRUE(err.str().empty());

  // Setting the file's time 60 seconds back puts it past the 30-second limit, and the message
  // gives that age.
  fs::last_write_time(dir / "vorel.status", fs::file_time_type::clock::now() - 60s);
  out.str("");
  EXPECT_EQ(RunStatusCommand(dir.Path(), out, err), 1);
  EXPECT_EQ(out.str(), text) << "a stale file is shown all the same";
  EXPECT_NE(err.str().find("last written 60 s ago"), std::string::npos) << err.str();
}

TEST(OperatorLog, StandardErrorGetsTheMemoLineWithAStableTimeOnOneLine) {
  EXPECT_EQ(StderrLogLine(kNoon + 5 * kSecond, "Соединение установлено."),
            "vorel: log: 2026-12-10T12:00:05 Соединение установлено.\n");
  // CR and LF each become a space, so the log stays on one line and "two\r\nlines" shows two
  // spaces.
  EXPECT_EQ(StderrLogLine(kNoon, "two\r\nlines"), "vorel: log: 2026-12-10T12:00:00 two  lines\n");
}

}  // namespace
}  // namespace vorel
