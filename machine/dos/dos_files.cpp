/*
 * Serves DOS file calls from host folders, one folder for each drive. Unless a name is a device, a
 * DOS path becomes a host path in locate, which resolves the folder with locate_folder and the
 * last name with lookup; the calls that open, make, remove or rename files work from its answer.
 * The way back goes through place and dos_names_below, where plain_dos_name avoids naming a whole
 * folder. Current folders are kept as host names relative to the drive's root. Open files sit in a
 * handle table, and unfinished searches in a map by number.
 */
#include "machine/dos/dos_files.h"

#include <algorithm>
#include <cctype>

#include "machine/bios_data_area.h"
#include "machine/dos/dos_errors.h"
#include "machine/host/host_paths.h"
#include "machine/machine.h"

namespace machine::dos {

namespace {

// The DOS error that rename gives when its two paths lie on different drives.
constexpr uint16_t kNotSameDevice = 17;
// Directory searches a program starts and never finishes are dropped, oldest first.
constexpr std::size_t kMaxSearches = 64;
// DOS's cooked input line holds 127 bytes with its CR.
constexpr std::size_t kConLineMax = 126;
// Names create_temporary tries before it gives up on a folder.
constexpr int kTemporaryTries = 64;
// A folder whose size passes this holds hundreds of names; a name of up to this many letters
// has at most fifteen other spellings.
constexpr uint64_t kLargeFolderBytes = 16384;
constexpr std::size_t kMostLettersToSpell = 4;

// Eight hexadecimal digits from the machine's time and a count, spread so that close times
// give unlike names.
std::string temporary_name(uint64_t micros, uint32_t count) {
  // Multiplying by an odd constant keeps different counts different, so two calls within the same
  // microsecond still start from unlike values. The steps below spread those bits downwards,
  // because the name is made from the low 32 bits alone.
  uint64_t x = micros ^ (static_cast<uint64_t>(count) * 0x9E3779B97F4A7C15ULL);
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDULL;
  x ^= x >> 33;
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string name(8, '0');
  // Four bits make a digit, the lowest first: an x ending in 1Ah gives a name that starts with A1.
  // Two values of x may share these 32 bits, so the caller has to cope with a name already taken.
  for (std::size_t i = 0; i < name.size(); ++i) name[i] = kDigits[(x >> (i * 4)) & 0xF];
  return name;
}

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

std::vector<std::string> split_components(std::string_view s) {
  std::vector<std::string> parts;
  std::string part;
  for (const char c : s) {
    if (is_separator(c)) {
      if (!part.empty()) parts.push_back(std::move(part));
      // A moved-from string has an unspecified value, so it must be cleared before the next name
      // is gathered.
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

// An absolute, normal host path without a trailing separator; the working folder is asked for
// only for a relative one.
std::string lexical_dir(const std::string& p) {
  return host::normal_path(p, !p.empty() && p.front() == '/' ? "/" : host::working_folder());
}

// The same with symbolic links followed as far as the path exists.
std::string real_dir(const std::string& p) {
  return host::path_with_links_followed(lexical_dir(p));
}

std::size_t depth(const std::string& p) {
  return host::path_names(p).size();
}

bool is_entry_kind(host::FileKind kind) {
  return kind == host::FileKind::File || kind == host::FileKind::Folder ||
         kind == host::FileKind::Link;
}

// A name in which some letter is lower case: a spelling of it with that letter in upper case
// sorts before it.
bool has_lower_case_letter(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values other than EOF, and the bytes of a UTF-8
           // name are negative where char is signed, hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Gives 0 for A: up to 25 for Z:, and nothing when the path names no drive, which callers take as
// the current one. A colon after something other than a letter gives FFh, a number no letter
// yields, so that such a path is not mistaken for one without a drive.
std::optional<uint8_t> drive_of(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') {
    const char c = path[0];
    if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a');
    if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A');
    return uint8_t{0xFF};
  }
  return std::nullopt;
}

// Splits a DOS path into its folder part (drive and separators kept) and its last name.
std::pair<std::string, std::string> split_last(const std::string& path) {
  std::size_t cut = 0;
  if (path.size() >= 2 && path[1] == ':') cut = 2;
  for (std::size_t i = cut; i < path.size(); ++i) {
    if (is_separator(path[i])) cut = i + 1;
  }
  return {path.substr(0, cut), path.substr(cut)};
}

bool is_hidden(const std::string& host_name) {
  return !host_name.empty() && host_name.front() == '.' && host_name != "." && host_name != "..";
}

uint16_t pack_time(const host::LocalStamp& s) {
  // Hours take bits 15-11, minutes bits 10-5 and half the seconds bits 4-0, so an odd second is
  // rounded down: 13:45:31 packs to 6DAFh.
  return static_cast<uint16_t>((s.hour << 11) | (s.minute << 5) | (s.second / 2));
}

uint16_t pack_date(const host::LocalStamp& s) {
  // The year counts from 1980 in bits 15-9, the month takes bits 8-5 and the day bits 4-0: year
  // 1990, month 7, day 4 packs to 14E4h. The year must lie in 1980 to 2107 to fit its seven bits;
  // describe sees to that first.
  return static_cast<uint16_t>(((s.year - 1980) << 9) | (s.month << 5) | s.day);
}

// The attributes DOS shows for a host entry.
uint8_t attributes_of(const std::string& host, const std::string& host_name, bool is_dir) {
  uint8_t a = is_dir ? attr::kDirectory : attr::kArchive;
  if (is_hidden(host_name)) a |= attr::kHidden;
  // Folders are not shown as read-only, which fits set_attributes, where a change to a folder's
  // read-only bit does nothing.
  if (!is_dir && !host::may_write(host)) a |= attr::kReadOnly;
  return a;
}

// Folders and hidden entries are found if the search asks for them by the same bit, so a hidden
// folder needs both bits. The read-only and archive bits do not keep an entry out.
bool search_finds(uint8_t entry_attributes, uint16_t search) {
  if ((entry_attributes & attr::kDirectory) != 0 && (search & attr::kDirectory) == 0) return false;
  if ((entry_attributes & attr::kHidden) != 0 && (search & attr::kHidden) == 0) return false;
  return true;
}

}  // namespace

DosFiles::DosFiles(Machine& m) : m_(m), dta_{memmap::kPspSeg, 0x0080}, con_(make_machine_con(m)) {
  const MachineConfig& config = m_.config();
  for (std::size_t i = 0; i < roots_.size(); ++i) {
    // A letter without a folder keeps an empty root, which is how drive_exists knows that there is
    // no such drive.
    if (config.drives.at(i).empty()) continue;
    roots_.at(i) = lexical_dir(config.drives.at(i));
    real_roots_.at(i) = real_dir(config.drives.at(i));
  }
  const std::string start =
      config.start_directory.empty() ? host::working_folder() : config.start_directory;
  // A start folder that lies on a drive sets both the current drive and its folder. Otherwise
  // drive_ keeps its initial value if C: (index 2) has a folder, and without one the first letter
  // that has a folder is taken.
  if (const auto at = place(start)) {
    drive_ = at->first;
    cwd_.at(drive_) = at->second;
  } else if (roots_.at(2).empty()) {
    for (std::size_t i = 0; i < roots_.size(); ++i) {
      if (!roots_.at(i).empty()) {
        drive_ = static_cast<uint8_t>(i);
        break;
      }
    }
  }
}

DosFiles::~DosFiles() = default;

// ---- Names and folders ----

const std::vector<host::FolderEntry>* DosFiles::remembered(const std::string& dir) const {
  // With no memo_ in place nothing is remembered and each call reads the host again. The pointer
  // returned leads into memo_, so it must not be kept across a read that adds another folder.
  if (!memo_) return nullptr;
  for (const auto& f : *memo_) {
    if (f.host == dir) return &f.entries;
  }
  return nullptr;
}

std::optional<std::vector<host::FolderEntry>> DosFiles::read_folder(const std::string& dir) const {
  if (const auto* known = remembered(dir)) return *known;
  auto listed = host::list_folder(dir);
  // A failed read is not remembered, so the next call tries the host again.
  if (listed && memo_) memo_->push_back(ReadFolder{dir, *listed});
  return listed;
}

std::optional<std::vector<DosFiles::Entry>> DosFiles::list(const std::string& dir,
                                                           bool with_types) const {
  const auto listed = read_folder(dir);
  if (!listed) return std::nullopt;
  // Names are given over the folders, files and links; a link's target is looked at only when
  // its type is wanted, as a stat of every link in a large folder is slow.
  std::vector<Entry> entries;
  for (const auto& e : *listed) {
    if (!is_entry_kind(e.kind)) continue;
    entries.push_back(
        Entry{e.name, {}, e.kind == host::FileKind::Folder, e.kind == host::FileKind::Link});
  }
  // Host folders list their names in no fixed order. Sorting makes the same set of names come out
  // with the same DOS names each time, and plain_dos_name relies on this byte order to tell which
  // of two clashing names comes first.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.host_name < b.host_name; });
  std::vector<std::string> host_names;
  host_names.reserve(entries.size());
  for (const auto& e : entries) host_names.push_back(e.host_name);
  auto dos_names = assign_dos_names(host_names);
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i].dos_name = std::move(dos_names[i]);
  // Entries are dropped after the names are given, not before: a link whose target has gone would
  // otherwise change the DOS names of its neighbours, and this listing would disagree with one
  // made without types.
  if (with_types) {
    // Links count as their targets, as DOS sees them; links to nothing usable are left out.
    std::erase_if(entries, [&](Entry& e) {
      if (!e.is_link) return false;
      const host::FileKind target = host::kind_of(host::join_path(dir, e.host_name));
      if (target != host::FileKind::Folder && target != host::FileKind::File) return true;
      e.is_dir = target == host::FileKind::Folder;
      return false;
    });
  }
  return entries;
}

std::optional<DosFiles::Entry> DosFiles::lookup(const std::string& dir,
                                                const std::string& name) const {
  // The exact host name first, so that of names differing only in case the one written
  // exactly so wins.
  const host::FileKind kind = host::kind_of(host::join_path(dir, name));
  if (kind == host::FileKind::Folder || kind == host::FileKind::File) {
    // The DOS name stays empty on this quick route; locate and locate_folder use just the host
    // name and the type.
    return Entry{name, {}, kind == host::FileKind::Folder};
  }
  // A DOS name depends on the other names in the folder, so anything but an exact host name needs
  // the whole folder listed.
  const auto entries = list(dir);
  if (!entries) return std::nullopt;
  std::string wanted = dos_upper(name);
  if (wanted.size() > 1 && wanted.back() == '.') wanted.pop_back();  // "NAME." has no extension
  // The DOS names are gone through completely before the long ones, so a DOS name wins over
  // another entry whose host name happens to read the same.
  for (const auto& e : *entries) {
    if (e.dos_name == wanted) return e;
  }
  // A long host name given in full finds its entry too.
  for (const auto& e : *entries) {
    if (dos_upper(e.host_name) == wanted) return e;
  }
  return std::nullopt;
}

// Walks the folder part from the drive's root and gathers the host names passed on the way. With
// the current folder at bin, the path ..\DOC starts from bin, drops it again and looks DOC up in
// the root. On failure error is set and the result must not be used as a folder.
DosFiles::Folder DosFiles::locate_folder(const std::string& folder_part) const {
  Folder f;
  std::string_view rest = folder_part;
  f.drive = drive_;
  if (const auto d = drive_of(rest)) {
    f.drive = *d;
    rest.remove_prefix(2);
  }
  if (!drive_exists(f.drive)) {
    f.error = error::kPathNotFound;
    return f;
  }
  const std::string& root = roots_.at(f.drive);
  std::vector<std::string> names;
  // Each drive has a current folder of its own, so D:X starts from the one of D: even while C: is
  // current.
  if (rest.empty() || !is_separator(rest.front())) names = host::path_names(cwd_.at(f.drive));
  for (const auto& c : split_components(rest)) {
    if (c == ".") continue;
    // The step up is taken on the gathered names and not by the host, so after a link it leads
    // back to the folder that holds the link. Above the drive's root there is nothing to go to.
    if (c == "..") {
      if (names.empty()) {
        f.error = error::kPathNotFound;
        return f;
      }
      names.pop_back();
      continue;
    }
    std::string here = root;
    for (const auto& n : names) here = host::join_path(here, n);
    // A host name may contain * or ?, so without this check a wildcard in the middle of a path
    // could match such a folder literally.
    const auto e = has_wildcards(c) ? std::nullopt : lookup(here, c);
    if (!e || !e->is_dir) {
      f.error = error::kPathNotFound;
      return f;
    }
    names.push_back(e->host_name);
  }
  f.host = root;
  for (const auto& n : names) f.host = host::join_path(f.host, n);
  f.is_root = names.empty();
  // The lookups above do not cover the starting point: the root or the current folder may have
  // been removed on the host since it was set.
  if (host::kind_of(f.host) != host::FileKind::Folder) f.error = error::kPathNotFound;
  return f;
}

// A missing last name is no error here: exists stays false and host is the path a new file would
// get, which create relies on. Callers that need the entry must test exists as well as error.
DosFiles::Located DosFiles::locate(const std::string& dos_path) const {
  auto [folder_part, last] = split_last(dos_path);
  // A final . or .. names a folder, so the whole path goes to locate_folder and last stays empty,
  // just as for a path that ends in a separator.
  if (last == "." || last == "..") {
    folder_part = dos_path;
    last.clear();
  }
  const Folder folder = locate_folder(folder_part);
  Located l;
  l.error = folder.error;
  l.drive = folder.drive;
  if (folder.error != 0) return l;
  l.dir = folder.host;
  l.last = last;
  if (last.empty()) {
    l.host = folder.host;
    l.exists = true;
    l.is_dir = true;
    return l;
  }
  if (!has_wildcards(last)) {
    if (const auto e = lookup(folder.host, last)) {
      l.host = host::join_path(folder.host, e->host_name);
      l.exists = true;
      l.is_dir = e->is_dir;
      return l;
    }
  }
  // The last name is used as the program wrote it, so a new file gets that spelling and letter
  // case on the host.
  l.host = host::join_path(folder.host, last);
  return l;
}

// For a missing file the host path comes along with kFileNotFound, so the error does not mean that
// host is empty; it is empty when the folder was not found.
DosFiles::Resolved DosFiles::resolve(const std::string& dos_path) const {
  const Located l = locate(dos_path);
  if (l.error != 0) return Resolved{{}, l.error};
  return Resolved{l.host, l.exists ? uint16_t{0} : error::kFileNotFound};
}

std::optional<std::string> DosFiles::plain_dos_name(const std::string& dir,
                                                    const std::string& name) const {
  // A name that fits 8.3 is shown as itself unless a name differing only in letter case sorts
  // before it in the folder. With no letter in lower case none can.
  if (!fits_8_3(name)) return std::nullopt;
  if (!has_lower_case_letter(name)) return dos_upper(name);
  const auto comes_first = [&](std::string_view other, host::FileKind kind) {
    // A folder that ignores case lists the name once, under its own spelling.
    return other < name && is_entry_kind(kind) && same_ignoring_case(other, name);
  };
  const auto shown = [&](bool other_first) {
    return other_first ? std::nullopt : std::optional<std::string>(dos_upper(name));
  };
  if (const auto* known = remembered(dir)) {
    return shown(std::any_of(known->begin(), known->end(), [&](const host::FolderEntry& e) {
      return comes_first(e.name, e.kind);
    }));
  }
  const host::HostFolder folder(dir);
  // With no names to compare, a folder that cannot be opened counts as having no clash.
  if (!folder.is_open()) return dos_upper(name);
  std::vector<std::size_t> letters;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (std::isalpha(static_cast<unsigned char>(name[i])) != 0) letters.push_back(i);
  }
  // One read of the folder's names tells; only a folder of many names (the shell's, with a
  // thousand) is cheaper to ask for the few other spellings of a short name one by one.
  if (letters.size() > kMostLettersToSpell || folder.size_bytes() <= kLargeFolderBytes) {
    // Without a memo the search may stop at the first clash. With one, the complete listing is
    // read and kept instead, so that further names in this folder are answered from it.
    if (!memo_) return shown(folder.find_entry(comes_first).value_or(false));
    auto entries = folder.entries();
    if (!entries) return dos_upper(name);
    memo_->push_back(ReadFolder{dir, std::move(*entries)});
    // This goes just one level deeper: the folder is now remembered, so the second call ends in
    // the branch above.
    return plain_dos_name(dir, name);
  }
  // Each bit of mask chooses the case of one letter, 1 for upper: sh is tried as sh, Sh, sH and
  // SH. Four letters at most get here, so there are no more than 16 rounds, and spellings that do
  // not sort before the name are passed over.
  for (uint32_t mask = 0; mask < (1U << letters.size()); ++mask) {
    std::string spelling = name;
    for (std::size_t b = 0; b < letters.size(); ++b) {
      const auto c = static_cast<unsigned char>(name[letters[b]]);
      spelling[letters[b]] =
          static_cast<char>((mask >> b & 1U) != 0 ? std::toupper(c) : std::tolower(c));
    }
    if (spelling >= name || !is_entry_kind(folder.own_kind_of(spelling))) continue;
    // A folder that ignores case finds the name itself under every spelling.
    if (!folder.same_file(spelling, name)) return std::nullopt;
  }
  return dos_upper(name);
}

std::string DosFiles::dos_names_below(uint8_t drive, const std::string& rel) const {
  std::string out;
  std::string dir = roots_.at(drive);
  for (const auto& name : host::path_names(rel)) {
    if (name == ".") continue;
    // The upper-case form remains if the folder cannot be read or no longer lists the name, so a
    // path can still be shown after its folder has gone.
    std::string shown = dos_upper(name);
    if (const auto plain = plain_dos_name(dir, name)) {
      shown = *plain;
    } else if (const auto entries = list(dir, false)) {
      for (const auto& e : *entries) {
        if (e.host_name == name) shown = e.dos_name;
      }
    }
    if (!out.empty()) out += '\\';
    out += shown;
    dir = host::join_path(dir, name);
  }
  return out;
}

std::optional<std::pair<uint8_t, std::string>> DosFiles::place(const std::string& path) const {
  // The path as written first, so that a link keeps its own name (/bin/sh stays C:\BIN\SH);
  // then with links followed, for a drive whose folder is reached through one.
  for (const bool real : {false, true}) {
    const std::string p = real ? real_dir(path) : lexical_dir(path);
    const auto& roots = real ? real_roots_ : roots_;
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < roots.size(); ++i) {
      if (roots.at(i).empty() || !host::is_within(p, roots.at(i))) continue;
      // The deepest folder that holds the path wins: with / as C: and /home as D:, /home/u lies on
      // D:, not in C:\HOME. If two drives have equally deep folders, the earlier letter is kept.
      if (!best || depth(roots.at(i)) > depth(roots.at(*best))) best = i;
    }
    if (best) {
      return std::pair{static_cast<uint8_t>(*best), host::relative_path(p, roots.at(*best))};
    }
  }
  return std::nullopt;
}

std::string DosFiles::dos_path_of(const std::string& host_path) const {
  const auto at = place(host_path);
  if (!at) return {};
  std::string out{static_cast<char>('A' + at->first), ':', '\\'};
  return out + dos_names_below(at->first, at->second);
}

uint8_t DosFiles::current_drive() const {
  return drive_;
}

std::string DosFiles::current_directory(uint8_t drive) const {
  if (!drive_exists(drive)) return {};
  // The text has no drive and no leading backslash, as int 21h AH=47h returns it. It is empty for
  // a root, and also for a drive that does not exist, so callers have to tell these apart with
  // drive_exists.
  return dos_names_below(drive, cwd_.at(drive));
}

std::string DosFiles::host_current_directory() const {
  if (!drive_exists(drive_)) return "/";
  return host::join_path(roots_.at(drive_), cwd_.at(drive_));
}

bool DosFiles::drive_exists(uint8_t drive) const {
  return drive < roots_.size() && !roots_.at(drive).empty();
}

bool DosFiles::select_drive(uint8_t drive) {
  if (!drive_exists(drive)) return false;
  drive_ = drive;
  return true;
}

uint8_t DosFiles::drive_letters() const {
  uint8_t last = 5;  // A: to E: at least, as DOS's default LASTDRIVE
  for (std::size_t i = 0; i < roots_.size(); ++i) {
    if (!roots_.at(i).empty()) last = std::max(last, static_cast<uint8_t>(i + 1));
  }
  return last;
}

uint16_t DosFiles::change_directory(const std::string& dos_path) {
  const Located l = locate(dos_path);
  if (l.error != 0 || !l.exists || !l.is_dir) return error::kPathNotFound;
  // The folder changes on the drive the path names, while the current drive stays, as with CD in
  // DOS. What is kept are host names, which locate_folder can join to the root without looking
  // them up again.
  cwd_.at(l.drive) = host::relative_path(l.host, roots_.at(l.drive));
  return 0;
}

// ---- Handles ----

DosFiles::HandleResult DosFiles::open(const std::string& dos_path, uint8_t access) {
  // The caller must have masked off the sharing and inheritance bits of the DOS access byte, as
  // anything above 2 is refused: 0 reads, 1 writes, 2 does both.
  if (access > 2) return {0, error::kInvalidAccess};
  OpenFile f;
  f.can_read = access != 1;
  f.can_write = access != 0;
  const auto [folder_part, last] = split_last(dos_path);
  // Just the last name decides, as in DOS: C:\BIN\NUL is the NUL device, and the folder before it
  // is not looked at.
  f.device = device_name(last);
  if (f.device == DeviceName::None) {
    const Located l = locate(dos_path);
    if (l.error != 0) return {0, l.error};
    if (!l.exists) return {0, error::kFileNotFound};
    if (l.is_dir) return {0, error::kAccessDenied};
    if (f.can_write && !host::may_write(l.host)) return {0, error::kAccessDenied};
    int err = 0;
    const auto mode = access == 0   ? host::FileAccess::Read
                      : access == 1 ? host::FileAccess::Write
                                    : host::FileAccess::ReadWrite;
    f.fd = host::open_file(l.host, mode, &err);
    if (!f.fd.valid()) {
      if (host::is_missing_error(err)) return {0, error::kFileNotFound};
      if (host::is_too_many_files_error(err)) return {0, error::kTooManyOpenFiles};
      return {0, error::kAccessDenied};
    }
    f.host_path = l.host;
  }
  const auto handle = handles_.add(std::move(f));
  if (!handle) return {0, error::kTooManyOpenFiles};
  return {*handle, 0};
}

DosFiles::HandleResult DosFiles::create(const std::string& dos_path, uint16_t attributes) {
  OpenFile f;
  const auto [folder_part, last] = split_last(dos_path);
  f.device = device_name(last);
  if (f.device == DeviceName::None) {
    const Located l = locate(dos_path);
    if (l.error != 0) return {0, l.error};
    // locate does not look wildcards up, so they arrive here as a name that does not exist;
    // without this check a host file with * in its name would be made.
    if (has_wildcards(l.last)) return {0, error::kPathNotFound};
    if (l.is_dir) return {0, error::kAccessDenied};
    if (l.exists && !host::may_write(l.host)) return {0, error::kAccessDenied};
    int err = 0;
    f.fd = host::create_file(l.host, &err);
    if (!f.fd.valid()) {
      if (host::is_missing_error(err)) return {0, error::kPathNotFound};
      if (host::is_too_many_files_error(err)) return {0, error::kTooManyOpenFiles};
      return {0, error::kAccessDenied};
    }
    f.host_path = l.host;
    // Of the attributes passed in, read-only is the one stored on the host; attributes_of derives
    // hidden and archive from the name and the type.
    if ((attributes & attr::kReadOnly) != 0) {
      // The new handle may still write; only later opens see the file read-only.
      (void)host::set_writable(l.host, false);
    }
  }
  const auto handle = handles_.add(std::move(f));
  if (!handle) return {0, error::kTooManyOpenFiles};
  return {*handle, 0};
}

DosFiles::TemporaryResult DosFiles::create_temporary(const std::string& dos_folder,
                                                     uint16_t attributes) {
  for (int i = 0; i < kTemporaryTries; ++i) {
    std::string name = temporary_name(static_cast<uint64_t>(m_.now().count()), ++temporary_names_);
    // The name is appended as it stands, so dos_folder must end in a separator unless it is empty
    // or a bare drive such as C:.
    const Located l = locate(dos_folder + name);
    if (l.error != 0) return {0, l.error, {}};
    if (l.exists) continue;
    int err = 0;
    OpenFile f;
    // Another program may take the name after locate has looked. The host then reports that it
    // exists, and the loop goes on with a new name instead of opening a file that belongs to
    // someone else.
    f.fd = host::create_new_file(l.host, &err);
    if (!f.fd.valid()) {
      if (host::is_exists_error(err)) continue;
      if (host::is_missing_error(err)) return {0, error::kPathNotFound, {}};
      if (host::is_too_many_files_error(err)) return {0, error::kTooManyOpenFiles, {}};
      return {0, error::kAccessDenied, {}};
    }
    f.host_path = l.host;
    if ((attributes & attr::kReadOnly) != 0) (void)host::set_writable(l.host, false);
    const auto handle = handles_.add(std::move(f));
    // The file was made by this call and the program gets no name for it, so it must not be left
    // behind.
    if (!handle) {
      (void)host::remove_file(l.host);
      return {0, error::kTooManyOpenFiles, {}};
    }
    return {*handle, 0, std::move(name)};
  }
  // Reached when each try met a name already taken.
  return {0, error::kAccessDenied, {}};
}

uint16_t DosFiles::close(uint16_t handle) {
  return handles_.close(handle) ? uint16_t{0} : error::kInvalidHandle;
}

DosFiles::IoResult DosFiles::read(uint16_t handle, std::span<uint8_t> out) {
  OpenFile* f = handles_.get(handle);
  if (f == nullptr) return {0, error::kInvalidHandle};
  if (!f->can_read) return {0, error::kAccessDenied};
  switch (f->device) {
    case DeviceName::Con:
      return read_con(out);
    // These devices read as if at end of file: success with 0 bytes.
    case DeviceName::Nul:
    case DeviceName::Aux:
    case DeviceName::Prn:
      return {0, 0};
    case DeviceName::None:
      break;
  }
  const auto n = host::read_file(f->fd, out);
  if (!n) return {0, error::kAccessDenied};
  return {static_cast<uint32_t>(*n), 0};
}

DosFiles::IoResult DosFiles::write(uint16_t handle, std::span<const uint8_t> data) {
  OpenFile* f = handles_.get(handle);
  if (f == nullptr) return {0, error::kInvalidHandle};
  if (!f->can_write) return {0, error::kAccessDenied};
  switch (f->device) {
    case DeviceName::Con:
      for (const uint8_t b : data) con_->put(b);
      return {static_cast<uint32_t>(data.size()), 0};
    // The bytes are dropped but counted as written, since DOS programs take a short count for a
    // full disk.
    case DeviceName::Nul:
    case DeviceName::Aux:
    case DeviceName::Prn:
      return {static_cast<uint32_t>(data.size()), 0};
    case DeviceName::None:
      break;
  }
  // In DOS a write of no bytes sets the file's length to the current position, and programs
  // shorten files this way, so it must not be treated as nothing to do.
  if (data.empty()) {
    const auto pos = host::file_position(f->fd);
    if (!pos || !host::truncate_file(f->fd, *pos)) return {0, error::kAccessDenied};
    return {0, 0};
  }
  const auto n = host::write_file(f->fd, data);
  if (!n) return {0, error::kAccessDenied};
  return {static_cast<uint32_t>(*n), 0};
}

DosFiles::IoResult DosFiles::seek(uint16_t handle, uint8_t origin, int32_t offset) {
  OpenFile* f = handles_.get(handle);
  if (f == nullptr) return {0, error::kInvalidHandle};
  if (origin > 2) return {0, error::kInvalidFunction};
  if (f->device != DeviceName::None) return {0, 0};
  uint64_t base = 0;
  if (origin == 1) {
    base = host::file_position(f->fd).value_or(0);
  } else if (origin == 2) {
    base = host::file_size(f->fd).value_or(0);
  }
  // The sign-extended offset is added with wrap-around, so base 100 with offset -10 gives 90. The
  // sum is then cut to 32 bits, the width of a DOS file position: -1 from the start becomes
  // FFFFFFFFh.
  const auto target =
      static_cast<uint32_t>(base + static_cast<uint64_t>(static_cast<int64_t>(offset)));
  if (!host::seek_file(f->fd, target)) return {0, error::kAccessDenied};
  return {target, 0};
}

void DosFiles::echo(uint8_t ch) {
  if (ch < 0x20) {  // control bytes echo as ^X, as DOS shows them
    con_->put('^');
    // 03h shows as ^C, because 03h + 40h is 43h. It takes two columns, which the backspace in
    // read_con has to count.
    con_->put(static_cast<uint8_t>(ch + 0x40));
  } else {
    con_->put(ch);
  }
}

// Input is gathered a line at a time, and what does not fit into out waits in con_pending_ for the
// next read from any CON handle. After AB and Enter, a read of 3 bytes takes AB and the CR, and
// the next read gets the LF without waiting for a key.
DosFiles::IoResult DosFiles::read_con(std::span<uint8_t> out) {
  if (out.empty()) return {0, 0};
  while (con_pending_.empty()) {
    // DOS's cooked input: a line with echo and backspace, ended by Enter.
    std::string line;
    for (;;) {
      const uint16_t key = con_->get_key();
      const auto ch = static_cast<uint8_t>(key & 0xFF);
      // Function and arrow keys have a low byte of 0, or E0h along with a scan code, and give no
      // character. E0h without a scan code is a real character of code page 437, as typed with Alt
      // and the keypad, and is kept.
      const bool extended = ch == 0 || (ch == 0xE0 && (key >> 8) != 0);
      if (extended) continue;
      if (ch == 0x0D) {
        con_->put('\r');
        con_->put('\n');
        line += "\r\n";
        break;
      }
      if (ch == 0x08) {
        if (!line.empty()) {
          const auto erased = static_cast<uint8_t>(line.back());
          line.pop_back();
          // A control byte was echoed in two columns, so both are wiped. Each round steps back,
          // prints a blank and steps back again.
          for (int i = 0; i < (erased < 0x20 ? 2 : 1); ++i) {
            con_->put(0x08);
            con_->put(' ');
            con_->put(0x08);
          }
        }
        continue;
      }
      // Enter and backspace are dealt with above, so a full line can still be ended or shortened;
      // other keys beep and are lost.
      if (line.size() >= kConLineMax) {
        con_->put(0x07);
        continue;
      }
      line.push_back(static_cast<char>(ch));
      echo(ch);
    }
    con_pending_ = std::move(line);
  }
  const std::size_t n = std::min(out.size(), con_pending_.size());
  std::copy_n(con_pending_.begin(), n, out.begin());
  con_pending_.erase(0, n);
  return {static_cast<uint32_t>(n), 0};
}

// ---- Names in folders ----

uint16_t DosFiles::remove(const std::string& dos_path) {
  const Located l = locate(dos_path);
  if (l.error != 0) return l.error;
  if (!l.exists) return error::kFileNotFound;
  // Unix lets a file be removed by the rights on its folder, whatever the file's own mode, so
  // DOS's refusal to delete a read-only file has to be made here.
  if (l.is_dir || !host::may_write(l.host)) return error::kAccessDenied;
  if (!host::remove_file(l.host)) return error::kAccessDenied;
  return 0;
}

uint16_t DosFiles::rename(const std::string& from, const std::string& to) {
  const Located a = locate(from);
  if (a.error != 0) return a.error;
  // An empty last name means a root, or a path ending in a separator or a dot name, none of which
  // can be renamed.
  if (has_wildcards(a.last) || !a.exists || a.last.empty()) return error::kFileNotFound;
  const Located b = locate(to);
  if (b.error != 0) return b.error;
  if (b.drive != a.drive) return kNotSameDevice;
  if (has_wildcards(b.last) || b.last.empty()) return error::kAccessDenied;
  // Renaming a name to another case of itself is allowed; any other existing name is not.
  if (b.exists && !host::same_entry(b.host, a.host)) return error::kAccessDenied;
  // The target is built from the name as written, not from b.host: for readme to README, locate
  // finds the old entry, and b.host would still say readme.
  return host::rename_path(a.host, host::join_path(b.dir, b.last)) ? uint16_t{0}
                                                                   : error::kAccessDenied;
}

DosFiles::AttrResult DosFiles::attributes(const std::string& dos_path) const {
  const Located l = locate(dos_path);
  if (l.error != 0) return {0, l.error};
  if (!l.exists) return {0, error::kFileNotFound};
  return {attributes_of(l.host, std::string(host::last_name(l.host)), l.is_dir), 0};
}

uint16_t DosFiles::set_attributes(const std::string& dos_path, uint16_t attributes) {
  const Located l = locate(dos_path);
  if (l.error != 0) return l.error;
  if (!l.exists) return error::kFileNotFound;
  if ((attributes & (attr::kDirectory | attr::kVolume)) != 0) return error::kAccessDenied;
  // A folder accepts the remaining attributes without any change on the host, so a program that
  // sets them sees success.
  if (l.is_dir) return 0;
  const bool read_only = (attributes & attr::kReadOnly) != 0;
  // A file that is already in the wanted state is left alone, so the call succeeds even where the
  // host would refuse a change of mode.
  if (read_only == !host::may_write(l.host)) return 0;
  return host::set_writable(l.host, !read_only) ? uint16_t{0} : error::kAccessDenied;
}

// ---- Directory searches ----

DosFiles::FoundEntry DosFiles::describe(const std::string& path, const std::string& name,
                                        uint8_t attributes) const {
  FoundEntry e;
  e.name = name;
  e.attributes = attributes;
  if (const auto stamp = host::modification_time(path)) {
    host::LocalStamp s = *stamp;
    // Years outside 1980 to 2107 would spill out of the packed date. An earlier stamp becomes the
    // default LocalStamp, a later one the last moment that fits, whose 58 seconds are stored as
    // 29.
    if (s.year < 1980) s = host::LocalStamp{};
    if (s.year > 2107) s = host::LocalStamp{2107, 12, 31, 23, 59, 58};
    e.time = pack_time(s);
    e.date = pack_date(s);
  }
  if ((attributes & attr::kDirectory) == 0) {
    // DOS has 32 bits for a size, so a larger file shows as FFFFFFFFh; a plain cast would make a
    // file of 4 GB look empty.
    e.size =
        static_cast<uint32_t>(std::min<uint64_t>(host::size_of(path).value_or(0), 0xFFFFFFFFU));
  }
  return e;
}

DosFiles::FindResult DosFiles::find_first(const std::string& dos_pattern,
                                          uint16_t search_attributes) {
  const auto [folder_part, pattern] = split_last(dos_pattern);
  const Folder folder = locate_folder(folder_part);
  if (folder.error != 0) return {{}, 0, folder.error};
  // A search for the volume label alone: these drives have none.
  if (search_attributes == attr::kVolume || pattern.empty()) return {{}, 0, error::kNoMoreFiles};
  const auto entries = list(folder.host);
  if (!entries) return {{}, 0, error::kPathNotFound};

  // The matches are gathered and described at once, so the search is a snapshot: files that are
  // made, deleted or renamed between calls do not shift what find_next returns.
  std::vector<FoundEntry> found;
  // As in DOS, a subfolder lists . and .. when folders are asked for, and a root has neither.
  if (!folder.is_root && (search_attributes & attr::kDirectory) != 0) {
    if (wildcard_match(pattern, ".")) found.push_back(describe(folder.host, ".", attr::kDirectory));
    if (wildcard_match(pattern, "..")) {
      found.push_back(describe(host::parent_path(folder.host), "..", attr::kDirectory));
    }
  }
  for (const auto& e : *entries) {
    // Patterns are held against the DOS name, so a file with a long host name is found by its
    // short form.
    if (!wildcard_match(pattern, e.dos_name)) continue;
    const std::string path = host::join_path(folder.host, e.host_name);
    const uint8_t a = attributes_of(path, e.host_name, e.is_dir);
    if (search_finds(a, search_attributes)) found.push_back(describe(path, e.dos_name, a));
  }
  if (found.empty()) return {{}, 0, error::kNoMoreFiles};

  // A search_id of 0 tells the caller that nothing is left, so a single match takes no place among
  // the open searches.
  FindResult r{found.front(), 0, 0};
  if (found.size() > 1) {
    if (searches_.size() >= kMaxSearches) searches_.erase(searches_.begin());
    r.search_id = next_search_id_++;
    // When the counter wraps it skips 0, which is reserved for a finished search.
    if (next_search_id_ == 0) next_search_id_ = 1;
    // The first match is already in r, so the next call starts at index 1.
    searches_[r.search_id] = Search{std::move(found), 1};
  }
  return r;
}

DosFiles::FindResult DosFiles::find_next(uint32_t search_id) {
  const auto it = searches_.find(search_id);
  if (it == searches_.end()) return {{}, 0, error::kNoMoreFiles};
  Search& s = it->second;
  // The entry must be copied out before the erase below, which destroys the search and leaves s
  // dangling. Once the last entry has been given, the old id is unknown and a further call gets
  // kNoMoreFiles.
  FindResult r{s.left.at(s.next), search_id, 0};
  ++s.next;
  if (s.next >= s.left.size()) {
    searches_.erase(it);
    r.search_id = 0;
  }
  return r;
}

}  // namespace machine::dos
