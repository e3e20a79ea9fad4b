/*
 * Tests EventOutputs, which takes protocol-7 frames and protocol-8 records and returns a Delivery
 * telling where each went: sent live, queued on the link, awaiting an answer, spooled to a file
 * under PathForSoob, dropped or lost. The fixture wires fake links and a Protocol7Outbox on a fake
 * scheduler, and it collects every callback so tests can count indicator refreshes, error codes,
 * losses, drops and failed spool writes. Spool names come from SpoolName of the fake clock's
 * moment: .ddm files hold protocol-7 frames with n_abs in the name, and .dd8 files hold the record
 * type and payload. Each test changes settings and fake state before calling Make.
 */
#include "receiver/event_outputs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/disk_spool.h"
#include "support/fake_scheduler.h"
#include "support/temp_dir.h"
#include "p8/record_types.h"
#include "receiver/output_fakes.h"
#include "support/fake_clock.h"

namespace vorel {
namespace {

namespace fs = std::filesystem;
using test::FakeProtocol7Sender;
using test::FakeProtocol8Queue;
using test::ReadFile;
using test::TempDir;

// A moment of March 2025, a month of 31 days.
TDateTime At(int day, int hour, int minute, int second, int ms) {
  // The encoding is dereferenced without a check, so only valid dates may be passed.
  return *EncodeDateTime({2025, 3, day, hour, minute, second, ms});
}

// The moment whose spool name is 2DC06B63.
const TDateTime kMoment = At(8, 21, 13, 5, 123);

// Sorted because directory_iterator gives no order. In this ASCII order '-' sorts before '.', and
// '.' before '_', which explains the expected name lists below.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

template <class Bytes>
std::string Str(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Byte i is seed + 7*i, wrapped to 8 bits. Different seeds give different records, so the files of
// one millisecond can be told apart.
EventRecord SampleRecord(std::uint8_t seed = 1) {
  EventRecord record{};
  for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<std::uint8_t>(seed + i * 7);
  return record;
}

// Same scheme with step 13. Tests use the sizes kMainEventPayloadSize and kSecondEventPayloadSize
// to pass the size check.
Bytes SamplePayload(std::size_t size, std::uint8_t seed = 1) {
  Bytes payload(size);
  for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(seed + i * 13);
  return payload;
}

// ---------------------------------------------------------------- spool name

struct SpoolNameCase {
  const char* what;
  TDateTime when;
  const char* name;
};

class SpoolNameTest : public ::testing::TestWithParam<SpoolNameCase> {};

// Worked example: day 8 at 21:13:05.123 is 8*86,400,000 + 75,600,000 + 780,000 + 5,123 =
// 767,585,123 ms, or 0x2DC06B63. Days count from 1, so the 1st at midnight is 86,400,000 (5265C00,
// seven digits with no padding). The 31st at 23:59:59.999 reaches A4CB7FFF.
TEST_P(SpoolNameTest, IsTheMillisecondOfTheMonthInUpperCaseHex) {
  EXPECT_EQ(SpoolName(GetParam().when), GetParam().name);
}

// The other month gives the same name because only the day and time count. The added 0.4 ms is
// rounded to the nearest millisecond and leaves the name unchanged.
INSTANTIATE_TEST_SUITE_P(
    Moments, SpoolNameTest,
    ::testing::Values(SpoolNameCase{"eighth_21_13_05_123", At(8, 21, 13, 5, 123), "2DC06B63"},
                      SpoolNameCase{"first_at_midnight_seven_digits", At(1, 0, 0, 0, 0), "5265C00"},
                      SpoolNameCase{"largest_day31_23_59_59_999", At(31, 23, 59, 59, 999), "A4CB7FFF"},
                      SpoolNameCase{"other_month_same_moment", *EncodeDateTime({2024, 2, 8, 21, 13, 5, 123}),
                                    "2DC06B63"},
                      SpoolNameCase{"rounded_to_the_millisecond", At(8, 21, 13, 5, 123) + 0.4 / 86'400'000.0,
                                    "2DC06B63"}),
    [](const auto& info) { return std::string(info.param.what); });

// NaN, infinity and 1e9 cannot be turned into a date, and each must raise invalid_argument rather
// than yield a name.
TEST(SpoolNameErrors, ValueThatIsNotADateRaises) {
  for (TDateTime bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e9})
    EXPECT_THROW(SpoolName(bad), std::invalid_argument) << bad;
}

// ---------------------------------------------------------------- outputs

class EventOutputsTest : public ::testing::Test {
 protected:
  // Each callback appends to a fixture vector, and a refresh can be told to throw. The protocol-8
  // link pointer is null when withProtocol8 is false, which tests the object's own spooling path.
  EventOutputs Make() {
    EventOutputs::Callbacks callbacks;
    callbacks.refreshProtocol7Indicator = [this] {
      ++refreshes;
      if (refreshRaises) throw std::runtime_error("canvas");
    };
    callbacks.logError = [this](int code) { errors.push_back(code); };
    callbacks.spoolFailed = [this](std::string what) { losses.push_back(std::move(what)); };
    callbacks.dropped = [this](std::string what) { drops.push_back(std::move(what)); };
    callbacks.spoolNotWritten = [this](std::string what) { notWritten.push_back(std::move(what)); };
    return EventOutputs(settings, clock, outbox, withProtocol8 ? &p8 : nullptr, callbacks, spool.writer);
  }
  std::string Spooled(const std::string& name) { return ReadFile(dir / name); }

  TempDir dir;
  test::FakeClock clock{kMoment};
  FakeProtocol7Sender p7;
  test::FakeScheduler scheduler;
  Protocol7Outbox outbox{p7, scheduler};
  FakeProtocol8Queue p8;
  test::DiskSpool spool;
  bool withProtocol8 = true;
  // The 5 is n_abs, which appears after the underscore in every .ddm name. The path ends in a
  // separator, so files land directly in the temp directory.
  OutputSettings settings{false, 5, dir.Path().string() + "/"};

  int refreshes = 0;
  bool refreshRaises = false;
  std::vector<int> errors;
  std::vector<std::string> losses;
  std::vector<std::string> drops;
  std::vector<std::string> notWritten;  // spool writes failed for events taken live
};

// The three protocol-7 frames of the outputs, by name.
enum class P7Kind { Event, Lost, Restored };

// Pairs a call on EventOutputs with the frame built independently by the p7 builders. The port
// tags 31 and 32 must match kP7Outputs.
struct P7Output {
  P7Kind kind;
  p7::Frame frame;
  Delivery Send(EventOutputs& out) const {
    switch (kind) {
      case P7Kind::Event: return out.SendEvent(SampleRecord());
      case P7Kind::Lost: return out.SendLinkFrame(p7::ftStationLost, 31);
      case P7Kind::Restored: return out.SendLinkFrame(p7::ftStationRestored, 32);
    }
    // Reached only for a value outside the enum. It gives the switch a return on every path.
    return Delivery::Lost;
  }
};

const P7Output kP7Outputs[] = {
    {P7Kind::Event, p7::BuildEventFrame(SampleRecord())},
    {P7Kind::Lost, p7::BuildStationLostFrame(31)},
    {P7Kind::Restored, p7::BuildStationRestoredFrame(32)},
};

// Every frame is sent whole and acknowledged at once by default. Still, all three stay in flight
// in the outbox, because acknowledgement by TCP alone does not release a written-ahead file.
TEST_F(EventOutputsTest, Protocol7LiveSendsTheFrameAndRefreshesTheIndicatorOnlyForAnEvent) {
  p7.connected = true;
  auto out = Make();
  for (const P7Output& o : kP7Outputs) {
    const int before = refreshes;
    EXPECT_EQ(o.Send(out), Delivery::SafeOnItsWay);
    ASSERT_FALSE(p7.sent.empty());
    EXPECT_EQ(p7.sent.back(), o.frame);
    EXPECT_EQ(refreshes - before, o.kind == P7Kind::Event ? 1 : 0);
  }
  EXPECT_EQ(p7.sent.size(), 3u);
  EXPECT_EQ(outbox.FilesInFlight().size(), 3u) << "each written ahead, in doubt until the server has read it";
}

TEST_F(EventOutputsTest, LinkFramesCarryThePortTag) {
  p7.connected = true;
  auto out = Make();
  // The port tag passed in must come back out of the decoded frame unchanged.
  out.SendLinkFrame(p7::ftStationLost, 32);
  ASSERT_EQ(p7.sent.size(), 1u);
  const auto fields = p7::DecodeFrame(p7.sent[0]);
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->type, p7::ftStationLost);
  EXPECT_EQ(fields->linkPortTag, 32);
}

// The indicator throws after the frame has gone, and the Delivery must still report it on its way.
TEST_F(EventOutputsTest, IndicatorErrorAfterALiveEventIsIgnored) {
  p7.connected = true;
  refreshRaises = true;
  auto out = Make();
  EXPECT_EQ(out.SendEvent(SampleRecord()), Delivery::SafeOnItsWay);
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(outbox.FilesInFlight().size(), 1u) << "on its way, whatever the window did";
}

// A frame in our own kernel is not at the server yet, nor is one its kernel
// holds unread: its file is written before the send and stays until the
// server has certainly read it (here: the server ends the connection in
// order).
TEST_F(EventOutputsTest, Protocol7LiveFramesAreWrittenAheadAndStayUntilTheServerHasThem) {
  // With the whole frame unacknowledged, the file written ahead must exist and equal the frame
  // before anything settles.
  p7.connected = true;
  p7.unacknowledged = p7::kFrameSize;
  auto out = Make();
  for (const P7Output& o : kP7Outputs) {
    EXPECT_EQ(o.Send(out), Delivery::SafeOnItsWay);
    fs::path file = dir / "2DC06B63_5.ddm";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(Spooled(file.filename()), Str(o.frame));
    EXPECT_TRUE(outbox.InFlight(file.string()));
    // Settle after the TCP acknowledgement keeps the file. Only an orderly end covering every byte
    // sent (orderlyEnd = bytesSent) lets ConnectionEnded delete it.
    p7.unacknowledged = 0;
    outbox.Settle();
    EXPECT_TRUE(fs::exists(file)) << "acknowledged by its TCP, not yet known to be read";
    p7.orderlyEnd = p7.bytesSent;
    outbox.ConnectionEnded();
    EXPECT_TRUE(Names(dir.Path()).empty());
    // The fake is reset and the directory is empty again, so the next output reuses the same name
    // without a suffix.
    p7.orderlyEnd.reset();
    p7.unacknowledged = p7::kFrameSize;
  }
}

// With no file (the spool directory cannot be made) the frame is safe only
// once the server's TCP has it; otherwise the station hears no ACK.
TEST_F(EventOutputsTest, Protocol7FrameWithoutAFileIsSafeOnlyOnceTheServersTcpHasIt) {
  // A plain file where the spool directory belongs makes every spool write fail. The first event
  // is acknowledged at once; the second, with one byte unacknowledged, is only Queued.
  test::WriteFile(dir / "blocked", "a file where the directory should be");
  settings.PathForSoob = (dir / "blocked" / "").string();
  p7.connected = true;
  auto out = Make();
  EXPECT_EQ(out.SendEvent(SampleRecord()), Delivery::SafeOnItsWay);
  p7.unacknowledged = 1;
  EXPECT_EQ(out.SendEvent(SampleRecord()), Delivery::Queued);
  EXPECT_FALSE(SafeFromCrash(Delivery::Queued));
  EXPECT_EQ(p7.sent.size(), 2u);
  EXPECT_TRUE(losses.empty()) << "taken live, so not counted as not kept";
  EXPECT_EQ(notWritten.size(), 2u) << "the failing disk is still reported";

  // Nobody waits for it (the second port answers nobody): looked at on the
  // ticks, without a bound. Its connection ending first loses it, and the
  // operator hears so; one the server's TCP took later is delivered.
  p7.connected = false;
  // Ending the connection while that byte is unacknowledged loses the queued event, and the loss
  // is reported with this exact message.
  outbox.ConnectionEnded();
  EXPECT_EQ(losses, std::vector<std::string>{"протокол 7, ftEvent lost: not taken by the server"});
  losses.clear();
  p7.connected = true;
  // A new connection number marks a fresh connection. Settle does nothing while bytes are
  // unacknowledged and delivers once they are acknowledged.
  ++p7.connection;
  EXPECT_EQ(out.SendLinkFrame(p7::ftStationLost, 31), Delivery::Queued);
  outbox.Settle();
  p7.unacknowledged = 0;
  outbox.Settle();
  EXPECT_TRUE(losses.empty());
  EXPECT_EQ(outbox.TakeDeliveredUnfiled(), 2u) << "the first event, then the link report";
  // One byte is kept unacknowledged, so the next send with a callback cannot settle at once and
  // returns Awaiting.
  p7.unacknowledged = 1;

  // A caller that waits (the main port's ACK) hears later instead.
  std::vector<bool> told;
  EXPECT_EQ(out.SendEvent(SampleRecord(), [&](bool ok) { told.push_back(ok); }), Delivery::Awaiting);
  p7.unacknowledged = 0;
  // The outbox checks the acknowledgement on a scheduler tick after kAwaitCheckMs and then calls
  // back true.
  scheduler.Advance(Protocol7Outbox::kAwaitCheckMs);
  EXPECT_EQ(told, std::vector<bool>{true});
  // A failed send with no spool file is Lost. It is counted in losses only, not again in
  // notWritten.
  p7.result = -1;
  const std::size_t notWrittenBefore = notWritten.size();
  EXPECT_EQ(out.SendEvent(SampleRecord()), Delivery::Lost);
  EXPECT_EQ(losses.size(), 1u) << "neither sent nor spooled: reported once";
  EXPECT_EQ(notWritten.size(), notWrittenBefore) << "as a loss, not twice";
}

// Without a connection nothing is sent and nothing is refreshed. Each file is removed after its
// check, so all three take the same unsuffixed name.
TEST_F(EventOutputsTest, Protocol7NotConnectedWritesTheFrameAsDdm) {
  auto out = Make();
  for (const P7Output& o : kP7Outputs) {
    EXPECT_EQ(o.Send(out), Delivery::Spooled);
    const std::vector<std::string> names = Names(dir.Path());
    ASSERT_EQ(names, std::vector<std::string>{"2DC06B63_5.ddm"});
    EXPECT_EQ(Spooled(names[0]), Str(o.frame));
    fs::remove(dir / names[0]);
  }
  EXPECT_TRUE(p7.sent.empty());
  EXPECT_EQ(refreshes, 0);
  EXPECT_TRUE(losses.empty());
}

TEST_F(EventOutputsTest, NegativeNAbsStaysInTheName) {
  // n_abs is written as a signed number, minus sign included.
  settings.n_abs = -1;
  auto out = Make();
  out.SendEvent(SampleRecord());
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"2DC06B63_-1.ddm"});
}

struct FailedSend {
  const char* what;
  // An unset result with raise set means Send throws before any return value is used.
  std::optional<std::int32_t> result;
  bool raise;
};

class FailedLiveSendTest : public EventOutputsTest, public ::testing::WithParamInterface<FailedSend> {};

// A frame the socket did not take would otherwise be gone: nothing sends it
// again. (One it took in part goes on: the outbox finishes its rest.)
TEST_P(FailedLiveSendTest, FrameIsSpooledAndTheIndicatorLeftAlone) {
  p7.connected = true;
  p7.result = GetParam().result;
  p7.raise = GetParam().raise;
  auto out = Make();
  EXPECT_EQ(out.SendEvent(SampleRecord()), Delivery::Spooled);
  EXPECT_EQ(out.SendLinkFrame(p7::ftStationRestored, 31), Delivery::Spooled);
  EXPECT_EQ(p7.disconnects, 0);
  EXPECT_EQ(p7.sent.size(), 2u);
  EXPECT_EQ(refreshes, 0);
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"2DC06B63_5-1.ddm", "2DC06B63_5.ddm"}));
  EXPECT_EQ(Spooled("2DC06B63_5.ddm"), Str(p7::BuildEventFrame(SampleRecord())));
  EXPECT_EQ(Spooled("2DC06B63_5-1.ddm"), Str(p7::BuildStationRestoredFrame(31)));
}

INSTANTIATE_TEST_SUITE_P(Results, FailedLiveSendTest,
                         ::testing::Values(FailedSend{"error", -1, false}, FailedSend{"buffer_full", 0, false},
                                           FailedSend{"raises", {}, true}),
                         [](const auto& info) { return std::string(info.param.what); });

// ftEvent is not a link frame type, and it is refused before anything reaches the sender.
TEST_F(EventOutputsTest, UnknownLinkFrameTypeIsRefused) {
  p7.connected = true;
  auto out = Make();
  EXPECT_THROW(out.SendLinkFrame(p7::ftEvent, 31), std::invalid_argument);
  EXPECT_TRUE(p7.sent.empty());
}

struct Protocol8Case {
  const char* what;
  PortId port;
  std::size_t size;
  std::int32_t type;
  // The record type as four little-endian bytes, for example rtEventMain 0x03000018 as 18 00 00
  // 03. A .dd8 file starts with these four bytes.
  std::string typeBytes;
};

class Protocol8OutputTest : public EventOutputsTest, public ::testing::WithParamInterface<Protocol8Case> {};

// A queued event lived in memory only: a crash, a kill or a power cut took it
// although the station had been told it was taken.
TEST_P(Protocol8OutputTest, LinkUpWritesTheEventAheadThenQueuesItWithItsFile) {
  const Bytes payload = SamplePayload(GetParam().size);
  p8.linkUp = true;
  auto out = Make();
  EXPECT_EQ(out.SendEvent8(GetParam().port, payload), Delivery::SafeOnItsWay);
  const std::string file = dir.Path().string() + "/2DC06B63.dd8";
  EXPECT_EQ(p8.offered, (std::vector<FakeProtocol8Queue::Record>{{GetParam().type, payload, file}}));
  EXPECT_EQ(Spooled("2DC06B63.dd8"), GetParam().typeBytes + Str(payload));
}

// Without a spool file the event is safe only once the server has answered
// it; until then the station must not hear "taken" (it sends the frame again:
// a repeat beats a loss).
TEST_P(Protocol8OutputTest, LinkUpWithoutASpoolFileIsSafeOnlyOnceTheServerAnswered) {
  // The path has no trailing separator, so "x" becomes a prefix of the file name inside
  // file-not-dir, which is a plain file. Writing ahead therefore fails.
  settings.PathForSoob = (dir / "file-not-dir" / "x").string();
  test::WriteFile(dir / "file-not-dir", "a file where the spool directory should be");
  const Bytes payload = SamplePayload(GetParam().size);
  p8.linkUp = true;
  auto out = Make();
  std::vector<bool> settled;
  // With a callback, the record goes through EnqueueAwaited and the result stays Awaiting until
  // the test settles the answer by hand.
  const Delivery awaiting = out.SendEvent8(GetParam().port, payload, [&](bool answered) { settled.push_back(answered); });
  EXPECT_EQ(awaiting, Delivery::Awaiting);
  EXPECT_FALSE(SafeFromCrash(awaiting)) << "not before the answer";
  ASSERT_EQ(p8.awaited.size(), 1u);
  p8.awaited[0](true);
  EXPECT_EQ(settled, std::vector<bool>{true});
  // Nobody waiting for the answer (the second port answers nobody): queued.
  const Delivery unawaited = out.SendEvent8(GetParam().port, payload);
  EXPECT_EQ(unawaited, Delivery::Queued);
  EXPECT_FALSE(SafeFromCrash(unawaited));
  // Both records were offered without a spool file, since the Record default has an empty
  // spoolFile. The second went through EnqueueWatched.
  EXPECT_EQ(p8.offered, (std::vector<FakeProtocol8Queue::Record>(2, {GetParam().type, payload})));
  EXPECT_TRUE(losses.empty()) << "on its way to the server: not counted as not kept";
  // It is watched without a bound: the link tells whether the server took it.
  ASSERT_EQ(p8.watched.size(), 1u);
  p8.watched[0](true);
  EXPECT_TRUE(losses.empty());
  EXPECT_EQ(out.SendEvent8(GetParam().port, payload), Delivery::Queued);
  ASSERT_EQ(p8.watched.size(), 2u);
  // A watched record settled false turns into one loss message that names its record type.
  p8.watched[1](false);
  const std::string name = GetParam().type == rtEventSecond ? "rtEventSecond" : "rtEventMain";
  EXPECT_EQ(losses, std::vector<std::string>{"протокол 8, " + name + " lost: not taken by the server"});
  losses.clear();
  p8.accept = false;
  // A refused queue with nothing spooled gives Lost and a single report.
  EXPECT_EQ(out.SendEvent8(GetParam().port, payload, [](bool) {}), Delivery::Lost);
  EXPECT_EQ(losses.size(), 1u) << "refused by the queue as well: reported once";
}

TEST_P(Protocol8OutputTest, LinkDownWritesTypeAndPayloadAsDd8) {
  const Bytes payload = SamplePayload(GetParam().size);
  auto out = Make();
  // With the link down nothing is offered, and the file is the four type bytes followed by the
  // payload.
  EXPECT_EQ(out.SendEvent8(GetParam().port, payload), Delivery::Spooled);
  EXPECT_TRUE(p8.offered.empty());
  ASSERT_EQ(Names(dir.Path()), std::vector<std::string>{"2DC06B63.dd8"});
  const std::string file = Spooled("2DC06B63.dd8");
  EXPECT_EQ(file.size(), 4 + GetParam().size);
  EXPECT_EQ(file, GetParam().typeBytes + Str(payload));
}

// A full queue refuses the record without a word; the event must wait on disk.
TEST_P(Protocol8OutputTest, FullQueueWritesTheEventAsDd8) {
  const Bytes payload = SamplePayload(GetParam().size);
  p8.linkUp = true;
  p8.accept = false;
  auto out = Make();
  // The refused offer is still recorded once, and then the event is written to disk.
  EXPECT_EQ(out.SendEvent8(GetParam().port, payload), Delivery::Spooled);
  EXPECT_EQ(p8.offered.size(), 1u);
  EXPECT_EQ(Spooled("2DC06B63.dd8"), GetParam().typeBytes + Str(payload));
}

TEST_P(Protocol8OutputTest, NotSendToDiskDropsWhenTheLinkDoesNotTakeIt) {
  // With NotSendToDiskMivo8 set, a record the link does not take is Dropped without a file. It is
  // reported through dropped, not losses.
  settings.NotSendToDiskMivo8 = true;
  const Bytes payload = SamplePayload(GetParam().size);
  auto out = Make();
  EXPECT_EQ(out.SendEvent8(GetParam().port, payload), Delivery::Dropped);  // link down
  p8.linkUp = true;
  p8.accept = false;
  EXPECT_EQ(out.SendEvent8(GetParam().port, payload), Delivery::Dropped);  // queue full
  EXPECT_TRUE(Names(dir.Path()).empty());
  EXPECT_TRUE(losses.empty());
  const std::string what = GetParam().port == PortId::Main ? "протокол 8, rtEventMain" : "протокол 8, rtEventSecond";
  EXPECT_EQ(drops, std::vector<std::string>(2, what)) << "each drop is reported";
  p8.accept = true;
  // Once the queue accepts again, the record is on its way and no further drop is reported.
  EXPECT_EQ(out.SendEvent8(GetParam().port, payload), Delivery::SafeOnItsWay);
  EXPECT_EQ(drops.size(), 2u) << "a queued event is no drop";
}

TEST_P(Protocol8OutputTest, WrongPayloadSizeIsRefused) {
  p8.linkUp = true;
  auto out = Make();
  // Payload sizes one above and one below the port's size both throw, and the queue sees neither.
  EXPECT_THROW(out.SendEvent8(GetParam().port, SamplePayload(GetParam().size + 1)), std::invalid_argument);
  EXPECT_THROW(out.SendEvent8(GetParam().port, SamplePayload(GetParam().size - 1)), std::invalid_argument);
  EXPECT_TRUE(p8.offered.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Ports, Protocol8OutputTest,
    ::testing::Values(
        Protocol8Case{"main", PortId::Main, kMainEventPayloadSize, rtEventMain, std::string("\x18\x00\x00\x03", 4)},
        Protocol8Case{"second", PortId::Second, kSecondEventPayloadSize, rtEventSecond,
                      std::string("\x1A\x00\x00\x03", 4)}),
    [](const auto& info) { return std::string(info.param.what); });

// With no link object the record goes to disk as if the link were down.
TEST_F(EventOutputsTest, WithoutALinkObjectProtocol8Spools) {
  withProtocol8 = false;
  auto out = Make();
  EXPECT_EQ(out.SendEvent8(PortId::Second, SamplePayload(kSecondEventPayloadSize)), Delivery::Spooled);
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"2DC06B63.dd8"});
}

TEST_F(EventOutputsTest, PathWithoutSeparatorIsGluedToTheName) {
  fs::create_directory(dir / "spool");
  // The path is used as a plain prefix. The files sit beside the spool directory, named "spool…",
  // and the directory itself stays empty.
  settings.PathForSoob = (dir / "spool").string();
  auto out = Make();
  out.SendEvent8(PortId::Main, SamplePayload(kMainEventPayloadSize));
  out.SendEvent(SampleRecord());
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"spool", "spool2DC06B63.dd8", "spool2DC06B63_5.ddm"}));
  EXPECT_TRUE(Names(dir / "spool").empty());
}

TEST_F(EventOutputsTest, EmptyPathMeansTheCurrentDirectory) {
  settings.PathForSoob.clear();
  const fs::path before = fs::current_path();
  // The working directory is restored before any expectation, so a failing check cannot leave
  // later tests in the temp directory.
  fs::current_path(dir.Path());
  auto out = Make();
  const Delivery d8 = out.SendEvent8(PortId::Main, SamplePayload(kMainEventPayloadSize));
  const Delivery d7 = out.SendEvent(SampleRecord());
  fs::current_path(before);
  EXPECT_EQ(d8, Delivery::Spooled);
  EXPECT_EQ(d7, Delivery::Spooled);
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"2DC06B63.dd8", "2DC06B63_5.ddm"}));
}

// Names are unique to the millisecond only: a second file of the same moment
// (or one left from the same moment of an earlier month) must not be replaced.
TEST_F(EventOutputsTest, FilesOfTheSameMillisecondAreAllKept) {
  // This stale file takes the bare .dd8 name and must survive. New .dd8 files start at -1, while
  // the .ddm files start unsuffixed because that name was free.
  std::ofstream(dir / "2DC06B63.dd8", std::ios::binary) << "last month";
  auto out = Make();
  for (std::uint8_t seed : {10, 20, 30}) {
    out.SendEvent8(PortId::Main, SamplePayload(kMainEventPayloadSize, seed));
    out.SendEvent(SampleRecord(seed));
  }
  EXPECT_EQ(Names(dir.Path()),
            (std::vector<std::string>{"2DC06B63-1.dd8", "2DC06B63-2.dd8", "2DC06B63-3.dd8", "2DC06B63.dd8",
                                      "2DC06B63_5-1.ddm", "2DC06B63_5-2.ddm", "2DC06B63_5.ddm"}));
  EXPECT_EQ(Spooled("2DC06B63.dd8"), "last month");
  const std::string main(std::string("\x18\x00\x00\x03", 4));
  EXPECT_EQ(Spooled("2DC06B63-1.dd8"), main + Str(SamplePayload(kMainEventPayloadSize, 10)));
  EXPECT_EQ(Spooled("2DC06B63-3.dd8"), main + Str(SamplePayload(kMainEventPayloadSize, 30)));
  EXPECT_EQ(Spooled("2DC06B63_5.ddm"), Str(p7::BuildEventFrame(SampleRecord(10))));
  EXPECT_EQ(Spooled("2DC06B63_5-2.ddm"), Str(p7::BuildEventFrame(SampleRecord(30))));
}

TEST_F(EventOutputsTest, NextMillisecondGetsItsOwnName) {
  auto out = Make();
  out.SendEvent(SampleRecord());
  // One millisecond later the name grows by one: 2DC06B63 becomes 2DC06B64.
  clock.Advance(1);
  out.SendEvent(SampleRecord());
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"2DC06B63_5.ddm", "2DC06B64_5.ddm"}));
}

// An event that can be neither sent nor spooled must not vanish in silence: each one is reported.
TEST_F(EventOutputsTest, ASpoolDirectoryThatCannotBeMadeReportsEachLossAndRaisesNothing) {
  // Every send fails and nothing can be spooled, so each event is Lost. Each loss text carries the
  // file path and the system's error message, and logError is not called.
  test::WriteFile(dir / "blocked", "a file where the directory should be");
  settings.PathForSoob = (dir / "blocked" / "").string();
  p7.connected = true;
  p7.result = -1;
  auto out = Make();
  EXPECT_EQ(out.SendEvent(SampleRecord()), Delivery::Lost);
  EXPECT_EQ(out.SendLinkFrame(p7::ftStationLost, 31), Delivery::Lost);
  EXPECT_EQ(out.SendEvent8(PortId::Second, SamplePayload(kSecondEventPayloadSize)), Delivery::Lost);
  ASSERT_EQ(losses.size(), 3u);
  EXPECT_NE(losses[0].find("blocked/2DC06B63_5.ddm"), std::string::npos) << losses[0];
  EXPECT_NE(losses[0].find("Not a directory"), std::string::npos) << losses[0];
  EXPECT_NE(losses[2].find("blocked/2DC06B63.dd8"), std::string::npos) << losses[2];
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(refreshes, 0);
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"blocked"});
}

TEST_F(EventOutputsTest, ClockWithoutADateWritesErrorElevenAndReportsTheLoss) {
  // A NaN clock has no spool name. Each send logs error code 11, is reported as lost and writes no
  // file.
  clock.SetNow(std::numeric_limits<double>::quiet_NaN());
  auto out = Make();
  EXPECT_EQ(out.SendEvent(SampleRecord()), Delivery::Lost);
  EXPECT_EQ(out.SendEvent8(PortId::Main, SamplePayload(kMainEventPayloadSize)), Delivery::Lost);
  EXPECT_EQ(errors, (std::vector<int>{11, 11}));
  EXPECT_EQ(losses.size(), 2u);
  EXPECT_TRUE(Names(dir.Path()).empty());
}

// From copies the three keys unchanged.
TEST(OutputSettingsTest, TakesTheThreeKeysFromTheSettings) {
  Settings s;
  s.NotSendToDiskMivo8 = true;
  s.n_abs = 42;
  s.PathForSoob = "/var/spool/vorel/";
  const OutputSettings o = OutputSettings::From(s);
  EXPECT_TRUE(o.NotSendToDiskMivo8);
  EXPECT_EQ(o.n_abs, 42);
  EXPECT_EQ(o.PathForSoob, "/var/spool/vorel/");
}

}  // namespace
}  // namespace vorel
