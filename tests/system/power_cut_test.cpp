// A power cut at any instant keeps every alarm the station was told we took.
// A kill shows only what the driver's kernel held; a power cut takes what the
// disk had not yet flushed. So the real program runs behind a shim that
// traces, in order, every spool file made, written, flushed and named, every
// flush of the spool directory and every ACK byte on the line; and at each
// ACK the trace is read as a power cut would leave the disk: a file's bytes
// are there once it was flushed after its last write, a name once its
// directory was flushed after the name was given.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fault_rig.h"
#include "program_env.h"

namespace vorel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct PowerCutCheck {
  long acks = 0;
  long alarmsMade = 0;  // .dd8 files made
  long directoryFlushes = 0;
  std::vector<std::string> faults;  // the first few
};

// The k-th ACK is for the k-th alarm: the k-th .dd8 file made and the .ddm
// file made right after it (protocol 8's copy first, then protocol 7's). Each
// of the two that still has a name when the ACK goes (one removed already
// was delivered) must be flushed since its last write and have a final name
// (not a ".part" one) that the directory's last flush holds: else a power cut
// right after the ACK takes it. A .ddm file made alone holds a station-link
// frame, which no ACK waits for.
PowerCutCheck CheckPowerCuts(const std::string& trace) {
  struct File {
    bool written = false;
    bool flushed = false;  // since the last write
  };
  std::map<std::string, File> files;           // by inode
  std::map<std::string, std::string> names;    // path → inode, now
  std::map<std::string, std::string> durable;  // path → inode at the last directory flush
  std::vector<std::vector<std::string>> alarms;  // the inodes of each alarm's files
  bool lastMadeWasDd8 = false;
  PowerCutCheck check;
  const auto fault = [&](const std::string& text) {
    if (check.faults.size() < 5) check.faults.push_back("ACK " + std::to_string(check.acks) + ": " + text);
  };
  const auto atAck = [&] {
    if (check.acks > static_cast<long>(alarms.size())) return fault("no .dd8 file made for its alarm");
    for (const std::string& inode : alarms[static_cast<std::size_t>(check.acks - 1)]) {
      std::vector<std::string> paths;
      for (const auto& [path, of] : names)
        if (of == inode) paths.push_back(path);
      if (paths.empty()) continue;  // delivered and removed
      const File& file = files[inode];
      if (!file.written || !file.flushed) fault(paths.front() + " not flushed");
      bool kept = false;
      for (const std::string& path : paths) {
        const auto it = durable.find(path);
        kept = kept || (!path.ends_with(".part") && it != durable.end() && it->second == inode);
      }
      if (!kept) fault(paths.front() + " has no flushed final name");
    }
  };
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string what, a, b;
    words >> what >> a >> b;
    if (what == "create") {
      files[a] = File{};
      names[b] = a;
      const bool dd8 = b.find(".dd8.") != std::string::npos;
      if (dd8) {
        alarms.push_back({a});
        ++check.alarmsMade;
      } else if (lastMadeWasDd8 && b.find(".ddm.") != std::string::npos) {
        alarms.back().push_back(a);
      }
      lastMadeWasDd8 = dd8;
    } else if (what == "write") {
      files[a] = File{.written = true, .flushed = false};
    } else if (what == "fsync") {
      files[a].flushed = true;
    } else if (what == "fsyncdir") {
      durable = names;
      ++check.directoryFlushes;
    } else if (what == "rename" || what == "link") {
      const auto it = names.find(a);
      if (it == names.end()) continue;  // not one of this run's files
      const std::string inode = it->second;
      if (what == "rename") names.erase(it);
      names[b] = inode;
    } else if (what == "unlink") {
      names.erase(a);
    } else if (what == "ack") {
      for (long n = std::stol(a); n > 0; --n) {
        ++check.acks;
        atAck();
      }
    }
  }
  return check;
}

// The check itself catches each way an ACK can come too early.
TEST(PowerCutCheckTest, AnAckBeforeAnAlarmsFilesOrTheirNamesAreFlushedIsAFault) {
  const std::string made = "create 7 /s/A.dd8.1-0.part\nwrite 7\n";
  const std::string named = "rename /s/A.dd8.1-0.part /s/A.dd8\n";
  const std::string kept = made + "fsync 7\n" + named + "fsyncdir /s\n";
  const std::string pair = made + "create 8 /s/A_-1.ddm.1-1.part\nwrite 8\n";
  const std::string pairKept = pair + "fsync 7\nfsync 8\n" + named + "rename /s/A_-1.ddm.1-1.part /s/A_-1.ddm\nfsyncdir /s\n";
  struct Case {
    const char* what;
    std::string trace;
    long acks;
    std::size_t faults;
  };
  const std::vector<Case> cases = {
      {"flushed, named, the directory flushed: kept", kept + "ack 1\n", 1, 0},
      {"named by a second link, the temporary name removed: kept",
       made + "fsync 7\nlink /s/A.dd8.1-0.part /s/A.dd8\nunlink /s/A.dd8.1-0.part\nfsyncdir /s\nack 1\n", 1, 0},
      {"removed once delivered, before its ACK: nothing asked", made + "unlink /s/A.dd8.1-0.part\nack 1\n", 1, 0},
      {"a station-link frame's file made alone, not yet flushed: nothing asked",
       pairKept + "create 9 /s/B_-1.ddm.1-2.part\nwrite 9\nack 1\n", 1, 0},
      {"the ACK before the directory's flush", made + "fsync 7\n" + named + "ack 1\nfsyncdir /s\n", 1, 1},
      {"the ACK before the file's flush", made + named + "fsyncdir /s\nack 1\nfsync 7\n", 1, 1},
      {"written again after its flush", kept + "write 7\nack 1\n", 1, 1},
      {"named after the directory's flush", made + "fsync 7\nfsyncdir /s\n" + named + "ack 1\n", 1, 1},
      {"only its temporary name flushed", made + "fsync 7\nfsyncdir /s\nack 1\n", 1, 1},
      {"both copies kept", pairKept + "ack 1\n", 1, 0},
      {"its protocol-7 copy neither flushed nor named", pair + "fsync 7\n" + named + "fsyncdir /s\nack 1\n", 1, 2},
      {"an ACK with no alarm made", kept + "ack 2\n", 2, 1},
  };
  for (const Case& c : cases) {
    const PowerCutCheck check = CheckPowerCuts(c.trace);
    EXPECT_EQ(check.acks, c.acks) << c.what;
    EXPECT_EQ(check.faults.size(), c.faults) << c.what;
  }
}

struct PowerCutRun {
  const char* what;
  bool serversUp;
  bool cutAtFrameEnd;
  std::string script;  // the station's
  int acks;            // it waits for
};

TEST(PowerCut, EveryAcknowledgedAlarmIsOnTheDiskWhenItsAckGoes) {
  const std::vector<PowerCutRun> runs = {
      {"a storm with both servers up (each alarm sent on the last one's ACK, CutAtFrameEnd=1)", true, true,
       "stream 200 0", 200},
      {"a storm with both servers down: every alarm only on the disk", false, true, "stream 100 0", 100},
      {"two bursts of 30 frames, each in one write: many alarms a packet, their files flushed together", true,
       false, "burst 30 1 E1; wait 1500; burst 30 31 E1", 60},
  };
  for (const PowerCutRun& run : runs) {
    SCOPED_TRACE(run.what);
    test::FaultRig rig;
    rig.cutAtFrameEnd = run.cutAtFrameEnd;
    if (run.serversUp) rig.servers.Start();
    rig.Configure();
    const fs::path trace = rig.dir / "durability-trace.txt";
    rig.driverEnv = {{"LD_PRELOAD", VOREL_DURABILITY_TRACE_SHIM},
                     {"VOREL_TRACE_FILE", trace.string()},
                     {"VOREL_TRACE_DIR", fs::canonical(rig.spool).string()},
                     {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
    ASSERT_NO_FATAL_FAILURE(rig.StartStation());
    rig.StartDriver();
    ASSERT_NO_FATAL_FAILURE(rig.Begin(run.script));
    ASSERT_TRUE(rig.WaitForAcks(run.acks, 120s)) << "the station saw " << rig.Acks() << " ACKs";
    ASSERT_NO_FATAL_FAILURE(rig.StopDriver());

    const PowerCutCheck check = CheckPowerCuts(test::Contents(trace));
    EXPECT_EQ(check.acks, rig.Acks()) << "every ACK the station counted is in the trace";
    EXPECT_GE(check.alarmsMade, check.acks) << "a .dd8 file for each alarm";
    EXPECT_GE(check.directoryFlushes, 1);
    std::string faults;
    for (const std::string& f : check.faults) faults += "\n  " + f;
    EXPECT_TRUE(check.faults.empty()) << "a power cut right after these ACKs takes an alarm:" << faults;
  }
}

}  // namespace
}  // namespace vorel
