/*
 * Runs one walk at a time over the spool index. Walk records the walk's state, ReadRounds picks a
 * batch of the oldest files not yet passed over, sends each file's read to the spool through
 * OnSpool, and hands the finished round over in name order. Each read's `done` counts the batch
 * down, and the last one either flags the round while ReadRounds is still submitting or hands it
 * over itself and goes on. Files without a record are set aside in the background, and the shared
 * `alive_` flag stops late callbacks once the walker is gone.
 */
#include "spool/spool_walker.h"

#include <cerrno>
#include <system_error>
#include <utility>

namespace vorel {

SpoolWalker::SpoolWalker(std::string_view extension, std::size_t readLimit, Texts texts,
                         std::function<void(Severity, const std::string&)> logLine, ISpoolWriter& spool)
    : extension_(extension),
      readLimit_(readLimit),
      texts_(std::move(texts)),
      logLine_(std::move(logLine)),
      spool_(spool) {}

// Every pending `done` holds a copy of `alive_` and returns once it reads false, so none touches
// members after destruction.
SpoolWalker::~SpoolWalker() { *alive_ = false; }

void SpoolWalker::Log(const std::string& line) const {
  if (logLine_) logLine_(Severity::Warning, line);
}

void SpoolWalker::OnSpool(std::function<void()> work, std::function<void()> done) {
  spool_.ReadFiles(std::move(work), std::move(done));
}

void SpoolWalker::Walk(SpoolListing& listing, OnTheirWay onTheirWay, std::size_t want, Hand hand) {
  // A walk still on its way, or a pace of zero, starts nothing; a later call walks again.
  if (walk_ || want == 0) return;
  std::set<std::string> passOver = onTheirWay ? onTheirWay() : std::set<std::string>();
  walk_.emplace(WalkState{&listing, std::move(onTheirWay), std::move(hand), want, std::move(passOver)});
  ReadRounds();
}

std::shared_ptr<SpoolWalker::Batch> SpoolWalker::Pick() {
  WalkState& walk = *walk_;
  // Files being set aside, or whose rename failed, are merged in each round so that Pick never
  // offers them again.
  walk.passOver.insert(passedOver_.begin(), passedOver_.end());
  walk.passOver.insert(settingAside_.begin(), settingAside_.end());
  auto batch = std::make_shared<Batch>();
  // The batch is capped by `left`: with left 3 and five files listed, the three oldest are picked.
  // Each name joins passOver, so the next First moves on.
  while (batch->files.size() < walk.left) {
    std::optional<std::string> file = walk.listing->First(extension_, walk.passOver);
    if (!file) break;
    walk.passOver.insert(*file);
    batch->files.push_back(std::move(*file));
  }
  if (batch->files.empty()) return nullptr;
  // What a read that never came back leaves: tried again at the next walk.
  batch->reads.assign(batch->files.size(), SpoolFileRead{SpoolReadResult::Failed, {}, EIO});
  batch->outstanding = batch->files.size();
  return batch;
}

void SpoolWalker::ReadRounds() {
  try {
    while (walk_) {
      const std::shared_ptr<Batch> batch = Pick();
      if (!batch) {
        walk_.reset();
        return;
      }
      // With an inline spool every `done` runs inside this loop; the flag makes them only mark the
      // round, so the round is handed over below after all reads are queued, not from a nested
      // call.
      submitting_ = true;
      roundDone_ = false;
      for (std::size_t i = 0; i < batch->files.size(); ++i) {
        OnSpool([batch, i, limit = readLimit_] { batch->reads[i] = ReadSpoolFile(batch->files[i], limit); },
                [this, alive = alive_, batch] {
                  // Only the completion that brings `outstanding` to zero goes on; the earlier
                  // ones just count down.
                  if (!*alive || --batch->outstanding > 0) return;
                  if (submitting_) {
                    roundDone_ = true;
                    return;
                  }
                  // The round came back in a later turn of the loop.
                  try {
                    if (HandOver(*batch))
                      ReadRounds();
                    else
                      walk_.reset();
                  } catch (...) {
                    walk_.reset();
                    throw;
                  }
                });
      }
      submitting_ = false;
      // The reads are still on the spool's thread: the last `done` hands the round over later, on
      // the loop.
      if (!roundDone_) return;  // on the spool's thread: its last `done` goes on
      // The round ended during submission, so it is handed over here and the loop picks the next
      // batch.
      if (!HandOver(*batch)) walk_.reset();
    }
  } catch (...) {
    // A replay that raised ends its walk; the next tick walks again.
    submitting_ = false;
    walk_.reset();
    throw;
  }
}

bool SpoolWalker::HandOver(Batch& batch) {
  WalkState& walk = *walk_;
  // Asked again: a file read meanwhile may have gone live, or been
  // delivered and removed, since it was picked.
  const std::set<std::string> onTheirWay = walk.onTheirWay ? walk.onTheirWay() : std::set<std::string>();
  for (std::size_t i = 0; i < batch.files.size(); ++i) {
    const std::string& file = batch.files[i];
    const SpoolFileRead& read = batch.reads[i];
    if (read.result == SpoolReadResult::Gone) {
      // Delivered and removed since the directory was read.
      SpoolIndexEvents(*walk.listing).Gone(file);
      continue;
    }
    if (read.result == SpoolReadResult::Failed) {
      if (unreadable_.insert(file).second)
        Log(texts_.unreadable(file, std::generic_category().message(read.error)));
      continue;
    }
    unreadable_.erase(file);
    // Files skipped here do not use up `left`.
    if (onTheirWay.contains(file) || !walk.listing->Contains(file)) continue;
    const Handed handed = read.result == SpoolReadResult::Read ? walk.hand(file, read.bytes) : Handed::NotARecord;
    if (handed == Handed::NotARecord) {
      SetAside(file);
      continue;  // the next file, in this same walk
    }
    // Enough ends the walk at once; GoOn lowers `left`, so with want 2 the second GoOn also ends
    // it.
    if (handed == Handed::Enough || --walk.left == 0) return false;
  }
  return true;
}

void SpoolWalker::SetAside(const std::string& file) {
  settingAside_.insert(file);
  auto aside = std::make_shared<std::string>();
  OnSpool([file, aside] { *aside = SetSpoolFileAside(file); },
          [this, alive = alive_, file, aside, listing = walk_->listing] {
            if (!*alive) return;
            settingAside_.erase(file);
            // An empty name means the rename failed: the file is passed over from then on instead
            // of being tried again.
            if (aside->empty())
              passedOver_.insert(file);
            else
              SpoolIndexEvents(*listing).Gone(file);
            Log(texts_.setAside(file, *aside));
          });
}

}  // namespace vorel
