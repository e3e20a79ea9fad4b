/*
 * Keeps the spool file names of one prefix, grouped by extension and sorted oldest first, so that
 * replays and status can find or count files without listing the directory each time. A prefix is
 * split once into the directory to list, the part put before each returned path, and the start of
 * every name. FindSpoolFiles does a one-off sorted listing. SpoolListing reads on first use or
 * when a rescan is due, and between readings is patched by Added and Forget. Returned paths are
 * dirPart + namePrefix + stored name, and NameOf reverses that.
 */
#include "spool/spool_directory.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/directory_names.h"

namespace vorel {

namespace {

// A spool prefix cut into the directory to read and the start of the names.
struct SpoolPattern {
  std::string directory;   // "." for a prefix without a slash
  std::string dirPart;     // what goes before a name in the paths returned
  std::string namePrefix;
  std::string_view extension;

  SpoolPattern(std::string_view prefix, std::string_view ext) : extension(ext) {
    const std::string text(prefix);
    const std::size_t slash = text.rfind('/');
    // Example: prefix "spool/q" gives directory "spool/", dirPart "spool/" and namePrefix "q";
    // prefix "spool" gives ".", "" and "spool".
    directory = slash == std::string::npos ? "." : text.substr(0, slash + 1);
    dirPart = slash == std::string::npos ? "" : text.substr(0, slash + 1);
    namePrefix = slash == std::string::npos ? text : text.substr(slash + 1);
  }

  // The size check stops prefix and extension from sharing characters: with namePrefix "a.d" and
  // extension ".dd8", "a.dd8" passes both string tests but has 5 characters, fewer than 3 + 4, so
  // it is rejected.
  bool Matches(std::string_view name) const {
    return name.size() >= namePrefix.size() + extension.size() && name.starts_with(namePrefix) &&
           name.ends_with(extension);
  }
};

// Only upper-case hex digits count; a lower-case letter ends the run.
std::size_t HexDigitsAtStart(std::string_view name) {
  std::size_t n = 0;
  while (n < name.size() && ((name[n] >= '0' && name[n] <= '9') || (name[n] >= 'A' && name[n] <= 'F'))) ++n;
  return n;
}

// What follows the name's last dot, with the dot; empty without one.
std::string_view ExtensionOf(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

}  // namespace

bool SpoolNameOrder::operator()(std::string_view a, std::string_view b) const {
  const std::size_t digitsA = HexDigitsAtStart(a);
  const std::size_t digitsB = HexDigitsAtStart(b);
  // Example: "FFFF.ddm" has 4 digits and comes before "10000.ddm" with 5, though plain string
  // order would put "1" first.
  if (digitsA != digitsB) return digitsA < digitsB;
  return a < b;
}

std::vector<std::string> FindSpoolFiles(std::string_view prefix, std::string_view extension) {
  const SpoolPattern pattern(prefix, extension);
  std::vector<std::string> stems;  // the names less the name prefix
  ForEachDirectoryName(pattern.directory, [&](std::string_view name) {
    // Stems are stored without the name prefix so that the order compares the leading digits.
    if (pattern.Matches(name)) stems.emplace_back(name.substr(pattern.namePrefix.size()));
  });
  std::sort(stems.begin(), stems.end(), SpoolNameOrder());
  for (std::string& stem : stems) stem = pattern.dirPart + pattern.namePrefix + stem;
  return stems;
}

SpoolListing::SpoolListing(std::string_view prefix) {
  const SpoolPattern pattern(prefix, {});
  directory_ = pattern.directory;
  dirPart_ = pattern.dirPart;
  namePrefix_ = pattern.namePrefix;
}

SpoolListing::Reading SpoolListing::ReadDirectory(const std::string& directory, const std::string& namePrefix) {
  Reading reading;
  ForEachDirectoryName(directory, [&](std::string_view name) {
    // A name equal to the prefix is skipped; a name without a dot goes under the empty extension.
    if (name.size() > namePrefix.size() && name.starts_with(namePrefix))
      reading[std::string(ExtensionOf(name))].emplace(name.substr(namePrefix.size()));
  });
  return reading;
}

void SpoolListing::Read() {
  byExtension_ = ReadDirectory(directory_, namePrefix_);
  read_ = true;
}

bool SpoolListing::RescanDue(std::uint32_t tickMs) const {
  // Unsigned subtraction survives a wrap: readAtMs_ 4294967000 and tickMs 500 give 796.
  return !read_ || static_cast<std::uint32_t>(tickMs - readAtMs_) >= kRescanMs;
}

std::function<SpoolListing::Reading()> SpoolListing::Reader() const {
  // Copies are captured so that the reader can run on another thread while this listing changes or
  // is destroyed.
  return [directory = directory_, namePrefix = namePrefix_] { return ReadDirectory(directory, namePrefix); };
}

void SpoolListing::Take(Reading reading, std::uint32_t tickMs) {
  byExtension_ = std::move(reading);
  read_ = true;
  readAtMs_ = tickMs;
}

SpoolListing::Names* SpoolListing::Of(std::string_view extension) {
  // The first lookup reads the disk, so First, Count, Contains and Forget can all trigger it.
  if (!read_) Read();
  const auto it = byExtension_.find(extension);
  return it == byExtension_.end() ? nullptr : &it->second;
}

void SpoolListing::Refresh(std::uint32_t tickMs) {
  if (RescanDue(tickMs)) {
    // Read leaves readAtMs_ as it was, so the time is stamped here.
    Read();
    readAtMs_ = tickMs;
  }
}

std::size_t SpoolListing::Count(std::string_view extension) {
  const Names* names = Of(extension);
  return names ? names->size() : 0;
}

std::optional<std::string> SpoolListing::First(std::string_view extension, const std::set<std::string>& passOver) {
  const Names* names = Of(extension);
  if (!names) return std::nullopt;
  // Names are in SpoolNameOrder, so the first one not passed over is the oldest.
  for (const std::string& name : *names) {
    std::string path = dirPart_ + namePrefix_ + name;
    if (!passOver.contains(path)) return path;
  }
  return std::nullopt;
}

bool SpoolListing::Contains(const std::string& path) {
  const std::optional<std::string> name = NameOf(path);
  if (!name) return false;
  const Names* names = Of(ExtensionOf(*name));
  return names && names->contains(*name);
}

std::optional<std::string> SpoolListing::NameOf(const std::string& path) const {
  if (!path.starts_with(dirPart_)) return std::nullopt;
  std::string name = path.substr(dirPart_.size());
  // Rejects a path in a subdirectory, one without the name prefix, and one that is the prefix
  // alone.
  if (name.find('/') != std::string::npos || !name.starts_with(namePrefix_) || name.size() <= namePrefix_.size())
    return std::nullopt;
  return name.substr(namePrefix_.size());
}

void SpoolListing::Forget(const std::string& path) {
  const std::optional<std::string> name = NameOf(path);
  if (!name) return;
  if (Names* names = Of(ExtensionOf(*name))) names->erase(*name);
}

void SpoolListing::Added(const std::string& path) {
  if (!read_) return;  // the first reading will find it
  const std::optional<std::string> name = NameOf(path);
  // Unlike Forget, operator[] creates the extension's set when none exists yet.
  if (name) byExtension_[std::string(ExtensionOf(*name))].insert(*name);
}

std::string SetSpoolFileAside(const std::string& file) {
  const std::string aside = file + std::string(kBadSpoolExtension);
  std::error_code ec;
  std::filesystem::rename(file, aside, ec);
  // Any rename error gives an empty result, and its reason is not passed on.
  return ec ? std::string() : aside;
}

}  // namespace vorel
