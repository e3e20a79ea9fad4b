// The fault table over a wide-area link: the driver in one network
// namespace, both reference servers in another, joined by a relay that holds
// every packet for the one-way delay, drops a share and can cut the path
// (wan_link.h). Round trips of 20 and 200 ms, 2 % loss, a path that dies
// silently for 60 s during traffic, a full disk with protocol 7 on, a replay
// of 2,000 files at a fast pace, and the kill test. Every row asserts that no
// acknowledged alarm is lost at either server and that the spool drains, and
// prints a "fault ..." line with its figures (the ACK delay, the drain time,
// what the relay dropped).
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "fault_rig.h"
#include "support/sanitizers.h"
#include "p7/frame.h"
#include "receiver/event_record.h"
#include "wan_link.h"

namespace vorel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::Contents;
using test::FaultCount;
using test::FaultRig;
using test::NetnsScope;
using test::Numbers;
using test::WanLink;
using test::WanPath;
using test::Occurrences;
using test::Joined;
using test::EnvironmentNumber;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string Fixed(double value, int decimals = 1) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// One row's link, rig and time: every wait of the row ends by its deadline.
// The link is declared first so that it goes last, after every process the
// rig started in its namespaces.
struct WanRun {
  explicit WanRun(std::chrono::seconds timeout) : deadline(Clock::now() + timeout) {}
  ~WanRun() {
    if (spoolMounted) ::umount2(rig.spool.c_str(), MNT_DETACH);
  }
  template <class Condition>
  bool Within(Condition condition) const {
    return test::WaitUntil(condition, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
  }
  void StartServers() {
    NetnsScope servers(link.ServerSide());
    rig.servers.Start();
  }
  void StartDriver() {
    NetnsScope driver(link.DriverSide());
    rig.StartDriver();
  }
  // Both links (or protocol 7 alone) to the servers' side, with the replay's
  // pace `soobPerTick`.
  void Configure(int soobPerTick, bool protocol8 = true) {
    test::WriteFile(rig.dir / "vorel.ini",
                    std::string("[port]\nComPort=COM1\n[main]\nSendMivo7=1\nSendMivo8=") + (protocol8 ? "1" : "0") +
                        "\nhost=" +
                        WanLink::kServerAddress + "\nPathForSoob=spool/\nSoobPerTick=" + std::to_string(soobPerTick) +
                        "\n[ServerHost]\nAddress=" + WanLink::kServerAddress + "\nPort=" + rig.servers.P8Port() +
                        "\n");
  }
  std::string Status() const { return Contents(rig.dir / "vorel.status"); }
  int SpoolLeft() const { return rig.SpoolFiles(".ddm") + rig.SpoolFiles(".dd8"); }

  WanLink link;
  FaultRig rig{WanLink::kServerAddress};
  Clock::time_point deadline;
  bool spoolMounted = false;
  // From when the drain is timed: the last ACK unless a row says otherwise.
  Clock::time_point drainFrom{};
  std::string drainFromWhat = "the last ACK";
  std::string figures;  // the row's own, for its "fault ..." line
};

// The station's view of each event's ACK: from its first sending to the ACK
// that followed, in milliseconds of the simulator's clock (the 200-ms packet
// time-out of the driver's port included).
std::vector<long> AckDelays(const std::string& report) {
  static const std::regex line("^t=(\\d+) (?:(re)?sent event account=\\d{4} |ack total=)");
  std::vector<long> delays;
  long sentAt = -1;
  std::istringstream in(report);
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    if (!std::regex_search(text, m, line)) continue;
    const long t = std::stol(m[1]);
    if (text.find(" ack total=") != std::string::npos) {
      if (sentAt >= 0) delays.push_back(t - sentAt);
      sentAt = -1;
    } else if (!m[2].matched) {
      sentAt = t;
    }
  }
  return delays;
}

std::string AckDelayText(const std::string& report) {
  std::vector<long> delays = AckDelays(report);
  if (delays.empty()) return "no ACK";
  std::sort(delays.begin(), delays.end());
  return "ACK after median " + std::to_string(delays[delays.size() / 2]) + " ms, max " +
         std::to_string(delays.back()) + " ms";
}

// The spool an outage leaves: `numbers` as protocol-7 files in the driver's
// own format, oldest first by name.
void WriteBacklog(const fs::path& spool, const std::vector<int>& numbers) {
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    EventRecord record{};
    record[event_record::kKind] = 3;
    record[event_record::kPortTag] = 31;
    PutLE<std::int32_t>(record, event_record::kAccount, test::AccountOf(numbers[i]));
    record[event_record::kEventCode] = 2;
    record[event_record::kEventCode + 1] = 'E';
    record[event_record::kEventCode + 2] = '1';
    const p7::Frame frame = p7::BuildEventFrame(record);
    char stem[32];
    std::snprintf(stem, sizeof stem, "%X", 0x2DC00000u + static_cast<unsigned>(i) * 7u);
    test::WriteFile(spool / (std::string(stem) + "_-1.ddm"),
                    std::string(reinterpret_cast<const char*>(frame.data()), frame.size()));
  }
}

struct WanScenario {
  const char* name;              // the test's
  const char* report;            // the scenario on its "fault ..." line
  std::chrono::seconds timeout;  // for the whole row
  WanPath path;
  const char* script;            // the station's, once the driver is ready
  std::vector<int> events;       // the station's numbered events; all acknowledged, at both servers
  std::vector<int> backlog = {};  // protocol-7 spool files waiting at the start
  int soobPerTick = 1;
  void (*prepare)(WanRun&) = nullptr;  // before the driver starts
  void (*fault)(WanRun&) = nullptr;    // while the station runs its script
  bool protocol8 = true;               // off: the events go to protocol 7 alone
};

void PrintTo(const WanScenario& scenario, std::ostream* out) { *out << scenario.name; }

// A tmpfs on the spool directory, filled to the last byte.
void SpoolDirectoryFull(WanRun& run) {
  if (::mount("tmpfs", run.rig.spool.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "no tmpfs mount here: " << std::strerror(errno);
  run.spoolMounted = true;
  std::ofstream filler(run.rig.spool / "filler", std::ios::binary);
  const std::string block(4096, 'x');
  while (filler.write(block.data(), block.size())) filler.flush();
}

// Once both servers have event 5, the path goes silent for 60 s, both ways,
// with no reset and no error: only the driver's own time-outs can tell. It
// must report the link down while it lasts, and the alarms of the outage
// must reach both servers once the path is back.
void PathDiesSilentlyFor60Seconds(WanRun& run) {
  FaultRig& rig = run.rig;
  ASSERT_TRUE(run.Within([&] { return rig.P7Has(5) && rig.P8Has(5); }));
  ASSERT_TRUE(run.link.Cut());
  const auto cutAt = Clock::now();
  Clock::duration noticed7{}, noticed8{};
  while (Clock::now() - cutAt < 60s) {
    const std::string status = run.Status();
    if (noticed7 == Clock::duration{} && status.find("protocol7=down\n") != std::string::npos)
      noticed7 = Clock::now() - cutAt;
    if (noticed8 == Clock::duration{} && status.find("protocol8=down\n") != std::string::npos)
      noticed8 = Clock::now() - cutAt;
    std::this_thread::sleep_for(100ms);
  }
  const std::vector<int> atReturn = rig.Station().acknowledged;
  ASSERT_TRUE(run.link.Restore());
  const auto returned = Clock::now();
  const bool arrived = run.Within([&] { return rig.P7HasAll(atReturn) && rig.P8HasAll(atReturn); });
  EXPECT_TRUE(arrived) << "the " << atReturn.size() << " alarms acknowledged by the path's return reach both servers";
  const auto notice = [](Clock::duration d) {
    return d == Clock::duration{} ? std::string("not within the cut") : Fixed(Seconds(d)) + " s";
  };
  run.figures = "dead path reported down: protocol 7 " + notice(noticed7) + ", protocol 8 " + notice(noticed8) +
                "; the outage's " + std::to_string(atReturn.size()) + " alarms at both servers " +
                (arrived ? Fixed(Seconds(Clock::now() - returned)) + " s after the return" : "never");
  EXPECT_NE(noticed7, Clock::duration{}) << "protocol 7 reported down while the path was dead";
  EXPECT_NE(noticed8, Clock::duration{}) << "protocol 8 reported down while the path was dead";
}

// The replay's figures: how long the 2,000 files took from the driver's
// start, and over how many protocol-7 connections.
void TimedFromTheStart(WanRun& run) {
  run.drainFrom = Clock::now();
  run.drainFromWhat = "the driver's start";
}

// The spool on a slow disk (a memory card, a network share): every read of a
// spool file takes 5 ms more, so a walk of 1,000 files reads for seconds
// before its frames go. The connection is busy meanwhile, not idle.
void SpoolOnASlowDisk(WanRun& run) {
  TimedFromTheStart(run);
  run.rig.driverEnv = {{"LD_PRELOAD", VOREL_SLOW_FSYNC_SHIM},
                       {"VOREL_SLOW_FSYNC_MS", "0"},
                       {"VOREL_SLOW_READ_MS", "5"},
                       {"VOREL_SLOW_READ_PATH", fs::canonical(run.rig.spool).string()},
                       {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
}

// 2,000 protocol-7 files waiting at the start, replayed at `pace` over a 20-ms
// round trip while the station sends 10 live alarms, timed from the start.
WanScenario Replay2000(const char* name, const char* report, int pace, void (*prepare)(WanRun&) = TimedFromTheStart,
                       bool protocol8 = true) {
  return {.name = name,
          .report = report,
          .timeout = 90s,
          .path = {.oneWayDelayMs = 10},
          .script = "stream 10 500 5001",
          .events = Numbers(10, 5001),
          .backlog = Numbers(2000),
          .soobPerTick = pace,
          .prepare = prepare,
          .protocol8 = protocol8};
}

const WanScenario kScenarios[] = {
    {.name = "RoundTrip20ms",
     .report = "20 ms round trip",
     .timeout = 60s,
     .path = {.oneWayDelayMs = 10},
     .script = "stream 30 200",
     .events = Numbers(30)},
    {.name = "RoundTrip200ms",
     .report = "200 ms round trip",
     .timeout = 90s,
     .path = {.oneWayDelayMs = 100},
     .script = "stream 30 200",
     .events = Numbers(30)},
    {.name = "TwoPercentLoss",
     .report = "20 ms round trip, 2 % of packets lost both ways",
     .timeout = 90s,
     .path = {.oneWayDelayMs = 10, .lossPercent = 2, .seed = 24},
     .script = "stream 40 200",
     .events = Numbers(40)},
    {.name = "PathDiesSilentlyFor60sThenReturns",
     .report = "20 ms round trip, the path dies silently for 60 s during the stream, then returns (SoobPerTick=50)",
     .timeout = 180s,
     .path = {.oneWayDelayMs = 10},
     .script = "stream 75 1000",
     .events = Numbers(75),
     .soobPerTick = 50,
     .fault = PathDiesSilentlyFor60Seconds},
    // No room for a spool file: an alarm is safe once its servers have it,
    // protocol 7 when the server's TCP took the frame. Across a real round
    // trip that takes a round trip; the ACK must follow it.
    {.name = "SpoolDirectoryFullWithBothLinksUp",
     .report = "20 ms round trip, spool directory full, both links up",
     .timeout = 60s,
     .path = {.oneWayDelayMs = 10},
     .script = "stream 12 250",
     .events = Numbers(12),
     .prepare = SpoolDirectoryFull},
    Replay2000("Replay2000FilesAtSoobPerTick200",
               "20 ms round trip, 2,000 protocol-7 files replayed at SoobPerTick=200, live alarms meanwhile", 200),
    Replay2000("Replay2000FilesAtSoobPerTick1000",
               "20 ms round trip, 2,000 protocol-7 files replayed at SoobPerTick=1000, live alarms meanwhile", 1000),
    // Protocol 7 alone: what keeps its connection busy must not depend on
    // the other link.
    Replay2000("Replay2000FilesFromASlowDisk",
               "20 ms round trip, protocol 8 off, 2,000 protocol-7 files replayed at SoobPerTick=1000 from a disk "
               "that takes 5 ms a read",
               1000, SpoolOnASlowDisk, false),
};

class WanFaults : public ::testing::TestWithParam<WanScenario> {
 protected:
  void SetUp() override {
    if (const std::string why = WanLink::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  }
};

TEST_P(WanFaults, NoAcknowledgedAlarmIsLostAndTheSpoolDrains) {
  const WanScenario& scenario = GetParam();
  WanRun run(scenario.timeout);
  FaultRig& rig = run.rig;
  std::string error;
  ASSERT_TRUE(run.link.Start(rig.dir / "wan-relay.txt", scenario.path, error)) << error;
  ASSERT_NO_FATAL_FAILURE(run.StartServers());
  run.Configure(scenario.soobPerTick, scenario.protocol8);
  WriteBacklog(rig.spool, scenario.backlog);
  if (scenario.prepare) {
    ASSERT_NO_FATAL_FAILURE(scenario.prepare(run));
    if (IsSkipped()) return;
  }
  ASSERT_NO_FATAL_FAILURE(rig.StartStation());
  run.StartDriver();
  ASSERT_NO_FATAL_FAILURE(rig.Begin(scenario.script, {.p8 = scenario.protocol8}));
  if (scenario.fault) {
    ASSERT_NO_FATAL_FAILURE(scenario.fault(run));
  }

  const long events = static_cast<long>(scenario.events.size());
  ASSERT_TRUE(run.Within([&] { return rig.Acks() >= events; }))
      << Contents(rig.dir / "station.txt") << Contents(rig.dir / "driver-err.txt");
  if (run.drainFrom == Clock::time_point{}) run.drainFrom = Clock::now();
  const std::vector<int> atProtocol7 = Joined(scenario.backlog, scenario.events);
  const bool delivered = run.Within([&] {
    return rig.P7HasAll(atProtocol7) && (!scenario.protocol8 || rig.P8HasAll(scenario.events)) &&
           rig.SpoolFiles(".dd8") == 0;
  });
  const auto deliveryTime = Clock::now() - run.drainFrom;
  EXPECT_TRUE(delivered) << "every alarm at both servers";
  const int p7Connections = Occurrences(rig.servers.P7Seen(), " connect conn=");
  if (!scenario.backlog.empty()) {
    EXPECT_EQ(p7Connections, 1) << "the replay never ends its own connection";
  }
  // A .ddm file stays until its server has certainly read its frame; on a
  // quiet connection, until the driver has ended it in order.
  const int inDoubt = rig.SpoolFiles(".ddm");
  if (run.spoolMounted) fs::remove(rig.spool / "filler");  // room again, so the spool can be checked empty
  const auto inDoubtFrom = Clock::now();
  const bool drained = run.Within([&] { return run.SpoolLeft() == 0; });
  const auto drainTime = Clock::now() - inDoubtFrom;
  EXPECT_TRUE(drained) << "the spool drained: " << rig.SpoolFiles(".ddm") << " .ddm, " << rig.SpoolFiles(".dd8")
                       << " .dd8 left";

  const std::string relay = run.link.Stats();
  EXPECT_TRUE(rig.DriverRunning());
  rig.StopDriver();
  // Protocol 8 carries the live alarms only; the backlog is protocol 7's.
  FaultCount c = rig.Count(atProtocol7);
  c.p8 = scenario.protocol8 ? rig.Count(scenario.events).p8 : decltype(c.p8){};
  std::string line = std::string(scenario.report) + "; " + AckDelayText(Contents(rig.dir / "station.txt")) +
                     "; all at " + (scenario.protocol8 ? "both servers " : "the server ") +
                     (delivered ? Fixed(Seconds(deliveryTime)) + " s" : std::string("never")) + " after " +
                     run.drainFromWhat + ", " + std::to_string(inDoubt) + " .ddm files in doubt then; spool " +
                     (drained ? "drained " + Fixed(Seconds(drainTime)) + " s later" : std::string("not drained")) +
                     " (the quiet connection ended in order); " +
                     std::to_string(p7Connections) + " protocol-7 connections; relay " + relay;
  if (!run.figures.empty()) line += "; " + run.figures;
  FaultRig::Report(line, c, rig.LongestStallMs());
  EXPECT_EQ(c.p7.lost, 0) << c.p7.lostAccounts;
  EXPECT_EQ(c.p8.lost, 0) << c.p8.lostAccounts;
  EXPECT_EQ(c.p7.corrupted, 0);
  EXPECT_EQ(c.p8.corrupted, 0);
}

INSTANTIATE_TEST_SUITE_P(Scenario, WanFaults, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<WanScenario>& info) { return std::string(info.param.name); });


#ifdef VOREL_UNDER_ASAN
constexpr int kDefaultKills = 8;
#else
constexpr int kDefaultKills = 20;
#endif

// What goes wrong between two kills besides the kill itself; each outage
// ends before the next begins, so a hanging server reads what waited for it.
enum class Outage { None, ServersStopped, PathCut, Protocol7ServerHangsThenResets, Protocol8ServerHangs };

void Begin(WanRun& run, Outage outage) {
  switch (outage) {
    case Outage::None: break;
    case Outage::ServersStopped: run.rig.StopServers(); break;
    case Outage::PathCut: run.link.Cut(); break;
    case Outage::Protocol7ServerHangsThenResets: run.rig.servers.P7Command("stall"); break;
    case Outage::Protocol8ServerHangs: run.rig.servers.P8Command("policy blackhole"); break;
  }
}
void End(WanRun& run, Outage outage) {
  switch (outage) {
    case Outage::None: break;
    case Outage::ServersStopped: run.StartServers(); break;
    case Outage::PathCut: run.link.Restore(); break;
    case Outage::Protocol7ServerHangsThenResets:
      run.rig.servers.P7Command("reset");
      run.rig.servers.P7Command("resume");
      break;
    case Outage::Protocol8ServerHangs: run.rig.servers.P8Command("policy accept"); break;
  }
}

// The driver killed with SIGKILL at random moments over the 20-ms link while
// the servers stop, hang or reset and the path is cut: frames are on the
// wire, in the servers' kernels and in the driver's at every kill. Every
// alarm the station saw acknowledged must reach both servers.
// VOREL_KILL_TEST_SEED repeats a run; VOREL_WAN_KILL_TEST_KILLS changes the
// number of kills.
TEST(WanKillTest, NoAcknowledgedAlarmIsLostWhenTheDriverIsKilledAgainAndAgain) {
  if (const std::string why = WanLink::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  const unsigned long seed = EnvironmentNumber("VOREL_KILL_TEST_SEED", std::random_device{}());
  const int kills = static_cast<int>(EnvironmentNumber("VOREL_WAN_KILL_TEST_KILLS", kDefaultKills));
  std::cout << "wide-area kill test: seed=" << seed << " kills=" << kills << std::endl;
  std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
  const auto between = [&](int low, int high) {
    return std::chrono::milliseconds(std::uniform_int_distribution<int>(low, high)(random));
  };

  WanRun run(400s);
  FaultRig& rig = run.rig;
  std::string error;
  ASSERT_TRUE(run.link.Start(rig.dir / "wan-relay.txt", {.oneWayDelayMs = 10}, error)) << error;
  // A small receive window: a hanging protocol-7 server leaves most frames
  // in the driver's kernel and on the wire.
  rig.servers.p7Options = {"--receive-buffer", "4096"};
  ASSERT_NO_FATAL_FAILURE(run.StartServers());
  run.Configure(50);
  ASSERT_NO_FATAL_FAILURE(rig.StartStation());

  static constexpr Outage kOutages[] = {Outage::ServersStopped, Outage::PathCut,
                                        Outage::Protocol7ServerHangsThenResets, Outage::Protocol8ServerHangs};
  Outage outage = Outage::None;
  int outages = 0;
  for (int kill = 1; kill <= kills; ++kill) {
    run.StartDriver();
    if (kill == 1) {
      ASSERT_NO_FATAL_FAILURE(rig.Begin("stream 9000 100"));
    }
    const auto started = Clock::now();
    const auto life = between(300, 4000);
    if (std::bernoulli_distribution(0.6)(random)) {
      std::this_thread::sleep_until(started + between(0, static_cast<int>(life.count())));
      End(run, outage);
      if (outage == Outage::None) {
        outage = kOutages[std::uniform_int_distribution<std::size_t>(0, std::size(kOutages) - 1)(random)];
        Begin(run, outage);
        ++outages;
      } else {
        outage = Outage::None;
      }
    }
    std::this_thread::sleep_until(started + life);
    rig.KillDriver();
  }

  // The end: all well again, a few more alarms, then the spool drains.
  End(run, outage);
  run.StartDriver();
  const std::size_t acknowledgedAtKills = rig.Station().acknowledged.size();
  EXPECT_TRUE(run.Within([&] { return rig.Station().acknowledged.size() >= acknowledgedAtKills + 3; }))
      << "the driver takes alarms after the last kill";
  rig.StopStation();
  const auto stopped = Clock::now();
  const test::StationView station = rig.Station();
  // The protocol-8 replay may send one file every 3 s.
  const auto deliveryLimit = std::chrono::seconds(30 + 4 * rig.SpoolFiles(".dd8"));
  const bool delivered = test::WaitUntil(
      [&] {
        return rig.P7HasAll(station.acknowledged) && rig.P8HasAll(station.acknowledged) &&
               rig.SpoolFiles(".dd8") == 0;
      },
      deliveryLimit);
  const auto deliveryTime = Clock::now() - stopped;
  const int inDoubt = rig.SpoolFiles(".ddm");
  const auto inDoubtFrom = Clock::now();
  const bool drained = test::WaitUntil([&] { return run.SpoolLeft() == 0; }, 30s);
  const auto drainTime = Clock::now() - inDoubtFrom;
  EXPECT_TRUE(drained) << rig.SpoolFiles(".ddm") << " .ddm, " << rig.SpoolFiles(".dd8") << " .dd8 left";
  EXPECT_TRUE(rig.DriverRunning());
  rig.StopDriver();

  const FaultCount c = rig.CountAndReport(
      "20 ms round trip, driver killed " + std::to_string(kills) +
          " times with SIGKILL while the servers and the path fail " + std::to_string(outages) + " times (seed " + std::to_string(seed) + "; counted: the " +
          std::to_string(station.acknowledged.size()) + " of " + std::to_string(station.sent.size()) +
          " alarms the station saw acknowledged); all at both servers " +
          (delivered ? Fixed(Seconds(deliveryTime)) + " s" : std::string("never")) + " after the station stopped, " +
          std::to_string(inDoubt) + " .ddm files in doubt then; spool " +
          (drained ? "drained " + Fixed(Seconds(drainTime)) + " s later" : std::string("not drained")) +
          " (the quiet connection ended in order)",
      station.acknowledged);
  EXPECT_GE(c.sent, kills / 2) << "too few alarms acknowledged for the kills to mean much";
  EXPECT_EQ(c.p7.lost, 0) << c.p7.lostAccounts;
  EXPECT_EQ(c.p8.lost, 0) << c.p8.lostAccounts;
  EXPECT_EQ(c.p7.delivered, c.sent) << "every acknowledged alarm at the protocol-7 server";
  EXPECT_EQ(c.p8.delivered, c.sent) << "every acknowledged alarm at the protocol-8 server";
  EXPECT_EQ(c.p7.corrupted, 0);
  EXPECT_EQ(c.p8.corrupted, 0);
}

}  // namespace
}  // namespace vorel
