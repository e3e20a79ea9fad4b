/*
 * Producers call the Enqueue variants, which build a record, number it under queueMutex_ through
 * PushLocked, register it with the outbox by sequence number, and wake the link thread. The link
 * thread loops in Execute over session passes and rests on wake_ between them. It reads the head
 * with Peek and removes it with DropHead, and both read the sequence back from the record header
 * to find the outbox entry. Replayed records stay unnumbered in the outbox until FeedReplayed
 * moves one into an empty queue during a Peek.
 */
#include "p8/link.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "p8/record.h"
#include "p8/record_types.h"

namespace vorel {

// Passes no file and no callback, so the outbox keeps no entry for this record.
bool cl::Enqueue(std::int32_t recordType, std::span<const std::uint8_t> payload) {
  return Push(recordType, payload, nullptr).has_value();
}

bool cl::EnqueueAwaited(std::int32_t recordType, std::span<const std::uint8_t> payload,
                        Protocol8Outbox::AnswerSettled settled) {
  const std::optional<std::uint64_t> sequence = Push(recordType, payload, nullptr, std::move(settled));
  // When the queue refuses the record, Push never hands settled to the outbox and the callback is
  // never called. The caller learns of the refusal only from the false.
  if (!sequence) return false;
  outbox_.StartBound(*sequence);  // outside the queue's lock: it calls the scheduler
  return true;
}

// Differs from EnqueueAwaited only in skipping StartBound, so no bound is set on the wait.
bool cl::EnqueueWatched(std::int32_t recordType, std::span<const std::uint8_t> payload,
                        Protocol8Outbox::AnswerSettled kept) {
  return Push(recordType, payload, nullptr, std::move(kept)).has_value();
}

bool cl::EnqueueSpooled(std::int32_t recordType, std::span<const std::uint8_t> payload,
                        const std::string& spoolFile) {
  return Push(recordType, payload, &spoolFile).has_value();
}

bool cl::EnqueueReplayed(std::int32_t recordType, std::span<const std::uint8_t> payload,
                         const std::string& spoolFile, TDateTime now) {
  // Runs outside queueMutex_. The lock below only guards woken_.
  outbox_.Ready({spoolFile, recordType, Bytes(payload.begin(), payload.end())}, now);
  std::lock_guard lock(queueMutex_);
  woken_ = true;
  wake_.notify_one();
  return true;
}

std::optional<std::uint64_t> cl::Push(std::int32_t recordType, std::span<const std::uint8_t> payload,
                                      const std::string* spoolFile, Protocol8Outbox::AnswerSettled settled) {
  // Built outside the lock; only the number is written under it.
  Bytes record = BuildRecord(recordType, 0, payload);
  std::lock_guard lock(queueMutex_);
  const std::optional<std::uint64_t> sequence = PushLocked(std::move(record));
  if (!sequence) return std::nullopt;
  // A record with a file is marked Live, which tells it apart from the Replayed ones that
  // FeedReplayed registers.
  if (spoolFile) outbox_.Queue(*sequence, *spoolFile, SpoolOrigin::Live, recordType);
  if (settled) outbox_.QueueAwaited(*sequence, recordType, std::move(settled));
  // Setting woken_ under the mutex means a Rest that is already waiting cannot miss the notify.
  woken_ = true;
  wake_.notify_one();
  return sequence;
}

std::optional<std::uint64_t> cl::PushLocked(Bytes record) {
  // The counter advances even when the queue refuses. With the counter at 7 and a full queue,
  // nullopt comes back and the next record gets 8.
  const std::uint64_t sequence = sequenceCounter_++;
  // Overwrites the 0 that BuildRecord was given, so ParseRecordHeader can later recover the
  // number.
  PutLE<std::uint64_t>(record, kRecordSequenceOffset, sequence);
  if (!queue_.Push(std::move(record))) return std::nullopt;
  return sequence;
}

void cl::FeedReplayed() {
  // One replayed record per call, and only into an empty queue, so live records always go first.
  if (!queue_.Empty()) return;
  std::optional<Protocol8Outbox::ReadyRecord> ready = outbox_.TakeReady();
  if (!ready) return;
  const std::optional<std::uint64_t> sequence = PushLocked(BuildRecord(ready->recordType, 0, ready->payload));
  if (sequence) outbox_.Queue(*sequence, ready->file, SpoolOrigin::Replayed, ready->recordType);
}

void cl::ReleaseSpooled() {
  std::lock_guard lock(queueMutex_);
  std::vector<Bytes> kept;
  Bytes record;
  // Drains the whole queue. Records whose header fails to parse, or that have no file, are kept.
  while (queue_.Peek(record)) {
    queue_.DropHead();
    const auto header = ParseRecordHeader(record);
    const std::optional<Protocol8Outbox::Entry> entry = header ? outbox_.Of(header->sequence) : std::nullopt;
    if (!entry || entry->file.empty()) kept.push_back(std::move(record));
  }
  // Re-queued directly rather than through PushLocked, so each kept record keeps its old number
  // and order.
  for (Bytes& r : kept) queue_.Push(std::move(r));
  outbox_.LinkDown();
}

void cl::Join() {
  if (thread_.joinable()) thread_.join();
}

bool cl::Peek(Bytes& record) {
  std::lock_guard lock(queueMutex_);
  FeedReplayed();
  return queue_.Peek(record);
}

bool cl::Peek(QueuedRecord& head) {
  std::lock_guard lock(queueMutex_);
  FeedReplayed();
  if (!queue_.Peek(head.bytes)) return false;
  const auto header = ParseRecordHeader(head.bytes);
  // A header that fails to parse yields sequence 0 and no spool file.
  head.sequence = header ? header->sequence : 0;
  const std::optional<Protocol8Outbox::Entry> file = header ? outbox_.Of(header->sequence) : std::nullopt;
  head.spoolFile = file ? file->file : std::string();
  return true;
}

void cl::DropHead() {
  std::optional<std::uint64_t> sequence;
  {
    std::lock_guard lock(queueMutex_);
    Bytes head;
    if (queue_.Peek(head)) {
      // The number is read before the drop, because afterwards the record is gone.
      if (const auto header = ParseRecordHeader(head)) sequence = header->sequence;
    }
    queue_.DropHead();
  }
  // Settled before, unless its exchange never came or was not answered. Out
  // of the queue's lock: a caller may hear of it.
  if (sequence) outbox_.Dropped(*sequence);
}

cl::~cl() {
  RequestStop();
  // Joining is needed here: destroying a joinable std::thread calls std::terminate.
  if (thread_.joinable()) thread_.join();
}

void cl::Start(LinkEnvironment environment) {
  // session_ doubles as the "already started" flag.
  if (session_) throw std::logic_error("the protocol-8 link thread runs already");
  if (!environment.handOver) throw std::invalid_argument("the protocol-8 link needs its hand-over");
  if (!environment.clock) environment.clock = &SystemClock();
  // Copied before environment is moved into the session.
  rest_ = environment.rest;
  if (!environment.connections) environment.connections = &PlatformLinkConnectionFactory();
  // The configuration directory is the current directory at thread start.
  if (environment.configFile.empty()) environment.configFile = std::filesystem::current_path() / "vorel.ini";
  if (!environment.versionText) environment.versionText = OwnFileVersionText;
  session_ = std::make_unique<LinkSession>(*this, std::move(environment));
  // Started last, so Execute always finds session_ set.
  thread_ = std::thread([this] { Execute(); });
}

void cl::RequestStop() {
  // Clearing linkEnabled_ keeps the ending pass from starting a new connection attempt.
  linkEnabled_ = false;
  stopRequested_ = true;
  // The lock orders the wake-up against Rest's predicate check, so the stop cannot slip in unseen.
  std::lock_guard lock(queueMutex_);
  woken_ = true;
  wake_.notify_one();
}

void cl::Execute() {
  // A stop requested before the loop starts ends the thread without a pass.
  while (!stopRequested_) {
    try {
      session_->RunPass();
    } catch (const std::exception&) {
      // Nothing of a pass may end the thread; the next pass starts afresh.
    }
    // Runs after every pass, including one that threw.
    Rest(session_->QuietMs());
  }
  // Runs on the link thread, after the last pass.
  session_->Finish();
}

void cl::Rest(std::uint32_t quietMs) {
  // An injected waiter replaces the whole wait and leaves woken_ untouched.
  if (rest_) {
    rest_(quietMs);
    return;
  }
  std::unique_lock lock(queueMutex_);
  if (quietMs == 0) {
    woken_ = false;
    return;
  }
  // If woken_ was already set, the predicate returns at once. Spurious wake-ups go back to
  // waiting.
  wake_.wait_for(lock, std::chrono::milliseconds(quietMs), [this] { return woken_ || stopRequested_.load(); });
  // Cleared so that the next rest waits again.
  woken_ = false;
}

std::size_t cl::QueuedCount() const {
  std::lock_guard lock(queueMutex_);
  // Counts replayed records not yet numbered as well. For example, 3 queued and 2 ready gives 5.
  return queue_.Size() + outbox_.ReadyCount();
}

}  // namespace vorel
