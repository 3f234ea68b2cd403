#include "control/filesystem/ArchiveImport.h"
#include "control/filesystem/OwnDocuments.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "control/base/FileSystemSync.h"
#include "control/filesystem/FsDetail.h"

namespace rc::control {

namespace {

using Result = ArchiveImport::Result;
// Components of an absolute path ("/" is the empty list).
using Path = std::vector<std::string>;

// The kernel gives up a lookup after as many links; so does the model.
constexpr int kMaxLinkHops = 40;
// Bounds on what an archive may ask for, checked before anything is written.
// The members: far more than any project, log folder or backup the
// controller packs itself holds; an archive of a few megabytes may hold a
// million empty files, whose unpack would hold the file tasks for minutes.
constexpr std::size_t kMaxMembers = 100000;
constexpr std::size_t kMaxPathLength = PATH_MAX - 1;
constexpr std::size_t kMaxNameLength = NAME_MAX;
// What the plan may take: the members' names, link targets and paths and
// the tree model's entries, each counted with its whole path (what a look
// on disk at it takes), as they are taken. The controller's own archives (a
// project, the log folder, a backup, an update package) hold at most a few
// thousand members of paths well under 255 bytes: a few megabytes of plan.
// Without a bound of its own, an archive of a few megabytes could have the
// plan take gigabytes: 100000 members of 4 KiB names and 4 KiB link
// targets, or names of two thousand one-letter folders, whose paths add up
// to the square of their depth.
constexpr std::size_t kMaxPlanBytes = std::size_t{64} << 20;
constexpr std::size_t kReadBlock = 64 * 1024;
constexpr std::uint64_t kKeepFreeBytes = OwnDocuments::kKeepFreeBytes;
constexpr std::uint64_t kKeepFreeInodes = 4096;
// Folders stay usable by their owner whatever the archive says, so that
// their content can be written now and removed later.
constexpr mode_t kOwnerAll = S_IRWXU;
constexpr mode_t kPermissionBits = 0777;

std::string joinedRelative(const Path& p, std::size_t from, std::size_t to) {
    std::string s;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) s.push_back('/');
        s += p[i];
    }
    return s;
}

std::vector<std::string> components(const std::string& text) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (c == '/') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    out.push_back(cur);
    return out;
}

bool within(const Path& root, const Path& p) {
    return p.size() >= root.size() && std::equal(root.begin(), root.end(), p.begin());
}

// A member or hard-link name: relative, no "..", components the system can
// hold. "." and empty components are dropped; the result may be empty (the
// archive's own top folder). What is wrong with the name, or nullptr.
const char* memberParts(const std::string& name, Path& out) {
    out.clear();
    if (name.empty()) return "has no name";
    if (name[0] == '/') return "has an absolute name";
    if (name.size() > kMaxPathLength) return "has a name longer than the system takes";
    for (const std::string& c : components(name)) {
        if (c.empty() || c == ".") continue;
        if (c == "..") return "has \"..\" in its name";
        if (c.size() > kMaxNameLength) return "has a name part longer than the system takes";
        out.push_back(c);
    }
    return nullptr;
}

enum class Kind { Missing, Dir, File, Link, Other };

struct Node {
    Kind kind = Kind::Missing;
    std::string target;  // of a link
};

// The bytes the plan holds so far. A take that would pass kMaxPlanBytes
// counts nothing and is refused, before what it stands for is held.
class PlanBytes {
public:
    bool take(std::size_t n) {
        if (n > kMaxPlanBytes - m_held) return false;
        m_held += n;
        return true;
    }

private:
    std::size_t m_held = 0;
};

// What a held path's components take: each its characters and its string.
std::size_t componentBytes(const Path& p) {
    std::size_t n = 0;
    for (const std::string& c : p) n += sizeof(std::string) + c.size();
    return n;
}

// What the tree looks like after the members planned so far: entries the
// archive makes, over what is on disk. Kept by folder, each entry holding
// its children by name, so that a walk down a name takes one lookup per
// component however deep it goes. The folders on disk a walk went through
// are entries too, so that the next walk need not look at each again (a
// look on disk takes the whole path); an entry of kind Missing is one the
// disk still has to tell.
class TreeModel {
    struct Entry {
        Node node;
        std::map<std::string, std::size_t> children;  // by name, where in m_entries
    };

public:
    // A place in the tree reached one component at a time from the top.
    // Only good while the model gains nothing but through it.
    class Walk {
    public:
        const Path& path() const { return m_path; }
        // The path as the system is handed it ("/a/b").
        const std::string& text() const { return m_text; }

    private:
        friend class TreeModel;
        Path m_path;
        // The entry of each component of the path, kNone from the first
        // the model holds none of.
        std::vector<std::size_t> m_entries;
        std::string m_text;  // the path joined, to look on disk
    };

    TreeModel(Path root, PlanBytes& bytes) : m_root(std::move(root)), m_bytes(bytes), m_entries(1) {
        // The folder and those above it are always in the model: every entry
        // the archive makes hangs below them.
        Walk w = walk(m_root);
        addEntries(w);
    }

    const Path& root() const { return m_root; }

    Walk walk(const Path& p) const {
        Walk w;
        for (const std::string& c : p) down(w, c);
        return w;
    }

    void down(Walk& w, const std::string& c) const {
        const std::size_t parent = w.m_entries.empty() ? 0 : w.m_entries.back();
        std::size_t entry = kNone;
        if (parent != kNone) {
            const auto& children = m_entries[parent].children;
            const auto it = children.find(c);
            if (it != children.end()) entry = it->second;
        }
        w.m_path.push_back(c);
        w.m_entries.push_back(entry);
        w.m_text.push_back('/');
        w.m_text += c;
    }

    void up(Walk& w) const {
        if (w.m_path.empty()) return;
        w.m_text.resize(w.m_text.size() - 1 - w.m_path.back().size());
        w.m_path.pop_back();
        w.m_entries.pop_back();
    }

    void top(Walk& w) const {
        w.m_path.clear();
        w.m_entries.clear();
        w.m_text.clear();
    }

    // What is at the walk's place. A folder on disk is entered in the model
    // if its own folder is there, unless that would take the plan past its
    // bound (the model is full then: the archive is refused once the member
    // is checked).
    Node at(Walk& w) {
        const std::size_t entry = w.m_entries.empty() ? 0 : w.m_entries.back();
        if (entry != kNone && m_entries[entry].node.kind != Kind::Missing) return m_entries[entry].node;
        Node n;
        const char* s = w.m_text.empty() ? "/" : w.m_text.c_str();
        struct stat st {};
        if (::lstat(s, &st) != 0) return n;
        if (S_ISDIR(st.st_mode)) {
            n.kind = Kind::Dir;
            if (entry != kNone) {
                m_entries[entry].node.kind = Kind::Dir;
            } else if (w.m_entries.size() == 1 || w.m_entries[w.m_entries.size() - 2] != kNone) {
                if (m_bytes.take(kEntryBytes + w.m_text.size())) {
                    m_entries[addEntries(w)].node.kind = Kind::Dir;
                } else {
                    m_full = true;
                }
            }
        } else if (S_ISREG(st.st_mode)) {
            n.kind = Kind::File;
        } else if (S_ISLNK(st.st_mode)) {
            n.kind = Kind::Link;
            std::string buf(PATH_MAX, '\0');
            const ssize_t len = ::readlink(s, buf.data(), buf.size());
            if (len > 0 && static_cast<std::size_t>(len) < buf.size()) n.target.assign(buf.data(), static_cast<std::size_t>(len));
        } else {
            n.kind = Kind::Other;
        }
        return n;
    }

    // True once a folder on disk could not be entered for the plan's bound.
    bool full() const { return m_full; }

    // The entry at the walk's place, the walk then leading to it. False, and
    // the model unchanged, when it would take the plan past its bound.
    bool set(Walk& w, Kind kind, const std::string& target = {}) {
        std::size_t entry = w.m_entries.empty() ? 0 : w.m_entries.back();
        if (entry != kNone) {
            Node& n = m_entries[entry].node;
            const std::size_t held = n.kind == Kind::Missing ? 0 : n.target.size();
            if (target.size() > held && !m_bytes.take(target.size() - held)) return false;
        } else {
            // The entries still missing on the way (folders on disk, for
            // the disk to tell) are the last ones of the walk; each counts
            // its whole path.
            std::size_t bytes = 0;
            std::size_t length = w.m_text.size();
            for (std::size_t i = w.m_entries.size(); i > 0 && w.m_entries[i - 1] == kNone; --i) {
                bytes += kEntryBytes + length;
                length -= 1 + w.m_path[i - 1].size();
            }
            if (!m_bytes.take(bytes + target.size())) return false;
            entry = addEntries(w);
        }
        m_entries[entry].node = Node{kind, target};
        return true;
    }

    // Where `text` leads when looked up from folder `from`, following every
    // link on the way (the last component only with followLast). Below a
    // component that does not exist yet the rest is taken by its text; with
    // `strict` a ".." there is refused, as the system could not go back up
    // through it either. False for a lookup the system would refuse
    // (through a file, too many links, an empty link).
    bool resolve(const Path& from, const std::string& text, bool followLast, bool strict, Path& out) {
        Walk cur;
        if (text.empty() || text[0] != '/') cur = walk(from);
        std::deque<std::string> rest;
        for (const std::string& c : components(text)) rest.push_back(c);
        std::size_t missingAt = 0;  // depth of the first missing component, 0: none
        int hops = 0;
        while (!rest.empty()) {
            const std::string c = rest.front();
            rest.pop_front();
            if (c.empty() || c == ".") continue;
            if (c == "..") {
                if (missingAt != 0 && strict) return false;
                up(cur);
                if (missingAt != 0 && cur.path().size() < missingAt) missingAt = 0;
                continue;
            }
            down(cur, c);
            if (missingAt != 0) continue;
            const bool last = rest.empty();
            const Node n = at(cur);
            switch (n.kind) {
                case Kind::Missing:
                    missingAt = cur.path().size();
                    break;
                case Kind::Dir:
                    break;
                case Kind::File:
                case Kind::Other:
                    if (!last) return false;
                    break;
                case Kind::Link: {
                    if (last && !followLast) break;
                    if (++hops > kMaxLinkHops || n.target.empty()) return false;
                    up(cur);
                    if (n.target[0] == '/') top(cur);
                    const std::vector<std::string> more = components(n.target);
                    rest.insert(rest.begin(), more.begin(), more.end());
                    break;
                }
            }
        }
        out = std::move(cur.m_path);
        return true;
    }

private:
    static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    // An entry's own part: the entry, its name and index in its folder's map
    // and the links and colour of the tree it hangs in there.
    static constexpr std::size_t kEntryBytes =
        sizeof(Entry) + sizeof(std::string) + sizeof(std::size_t) + 4 * sizeof(void*);

    // Enters the walk's components the model holds none of, of kind
    // Missing; the entry of its place.
    std::size_t addEntries(Walk& w) {
        std::size_t first = w.m_entries.size();
        while (first > 0 && w.m_entries[first - 1] == kNone) --first;
        for (std::size_t i = first; i < w.m_entries.size(); ++i) {
            const std::size_t parent = i == 0 ? 0 : w.m_entries[i - 1];
            const auto added = m_entries[parent].children.emplace(w.m_path[i], m_entries.size());
            if (added.second) m_entries.emplace_back();
            w.m_entries[i] = added.first->second;
        }
        return w.m_entries.empty() ? 0 : w.m_entries.back();
    }

    Path m_root;
    PlanBytes& m_bytes;
    // [0] the top, "/"; a deque, so that growing never moves an entry
    std::deque<Entry> m_entries;
    bool m_full = false;
};

enum class Action { None, Dir, File, Symlink, HardLink };

// One member: its header as read (to recognise it in the second pass) and
// what the second pass does with it.
struct Member {
    std::string name;
    std::string link;
    bool hard = false;
    unsigned type = 0;
    la_int64_t size = 0;
    mode_t perm = 0;
    bool hasMtime = false;
    time_t mtime = 0;
    long mtimeNs = 0;

    Action action = Action::None;
    Path rel;         // where it goes, relative to the folder, no link on the way
    Path hardTarget;  // relative to the folder, no link on the way

    bool sameHeader(const Member& o) const {
        return name == o.name && link == o.link && hard == o.hard && type == o.type && size == o.size;
    }

    // What the member takes in the plan, a made symbolic link's later check included.
    std::size_t heldBytes() const {
        return sizeof(Member) + name.size() + link.size() + componentBytes(rel) + componentBytes(hardTarget) +
               (action == Action::Symlink ? sizeof(std::size_t) : 0);
    }
};

bool readHeader(archive_entry* e, Member& m) {
    const char* name = archive_entry_pathname(e);
    if (name == nullptr) return false;
    m.name = name;
    const char* hard = archive_entry_hardlink(e);
    const char* sym = archive_entry_symlink(e);
    m.hard = hard != nullptr;
    m.link = hard ? hard : (sym ? sym : "");
    m.type = archive_entry_filetype(e);
    m.size = archive_entry_size_is_set(e) ? archive_entry_size(e) : 0;
    m.perm = archive_entry_perm(e) & kPermissionBits;
    m.hasMtime = archive_entry_mtime_is_set(e) != 0;
    m.mtime = archive_entry_mtime(e);
    m.mtimeNs = archive_entry_mtime_nsec(e);
    return true;
}

// A member's name as a refusal shows it: a name comes from the archive, so
// it is cut short and holds only printable ASCII (a reply may travel in a
// websocket text message, which must be UTF-8).
std::string shownName(const std::string& name) {
    constexpr std::size_t kShown = 120;
    std::string out;
    for (std::size_t i = 0; i < name.size() && i < kShown; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        out.push_back(c >= 0x20 && c < 0x7F ? name[i] : '?');
    }
    if (name.size() > kShown) out += "...";
    return out;
}

std::string memberRefusal(const std::string& name, const char* cause) {
    return "the archive's member \"" + shownName(name) + "\" " + cause;
}

// The path of a member, the folder's own included, is checked against
// what the system takes (PATH_MAX with its terminating zero).
const std::string kPathTooLongText =
    "would have a path longer than " + std::to_string(kMaxPathLength) + " bytes in the folder";
const char* const kPathTooLong = kPathTooLongText.c_str();

// The cause of a member that would take the plan past its bound; the
// refusal then speaks of the archive's names as a whole.
constexpr char kPlanFull[] = "would take the plan past its bound";

// Checks one member against the tree and enters it there. A cause refuses
// the archive; nullptr accepts the member.
const char* planMember(TreeModel& tree, Member& m) {
    Action kind;
    if (m.hard) {
        kind = Action::HardLink;
    } else if (m.type == AE_IFDIR) {
        kind = Action::Dir;
    } else if (m.type == AE_IFREG) {
        kind = Action::File;
    } else if (m.type == AE_IFLNK) {
        kind = Action::Symlink;
    } else {
        return "is a device, fifo or socket";
    }

    const Path& root = tree.root();
    Path parts;
    if (const char* fault = memberParts(m.name, parts)) return fault;
    // the folder itself
    if (parts.empty()) return kind == Action::Dir ? nullptr : "names the folder itself but is no folder";

    const std::string last = parts.back();
    parts.pop_back();
    Path parent;
    if (!tree.resolve(root, joinedRelative(parts, 0, parts.size()), true, true, parent))
        return "would lie below a file, an empty link or too many links";
    if (!within(root, parent)) return "would lie outside the folder";
    // Folders on the way that do not exist yet are made by the second pass.
    // Below a folder that is new, every one is.
    TreeModel::Walk place = tree.walk(root);
    bool made = false;
    for (std::size_t n = root.size(); n < parent.size(); ++n) {
        tree.down(place, parent[n]);
        const Kind k = made ? Kind::Missing : tree.at(place).kind;
        if (k == Kind::Missing) {
            if (!tree.set(place, Kind::Dir)) return kPlanFull;
            made = true;
        } else if (k != Kind::Dir) {
            return "would lie below an entry that is no folder";
        }
    }

    tree.down(place, last);
    // The second pass reaches every entry one name at a time, but whatever
    // reads the folder afterwards hands the system whole paths.
    if (place.text().size() > kMaxPathLength) return kPathTooLong;
    const Path& target = place.path();
    const Kind existing = tree.at(place).kind;
    m.rel.assign(target.begin() + static_cast<std::ptrdiff_t>(root.size()), target.end());

    switch (kind) {
        case Action::Dir:
            if (existing == Kind::Dir) return nullptr;  // an existing folder is kept as it is
            if (existing != Kind::Missing) return "would replace a file or link by a folder";
            if (!tree.set(place, Kind::Dir)) return kPlanFull;
            break;
        case Action::File:
            if (existing != Kind::Missing && existing != Kind::File) return "would replace a folder or link by a file";
            if (!tree.set(place, Kind::File)) return kPlanFull;
            break;
        case Action::HardLink: {
            Path linkParts;
            if (memberParts(m.link, linkParts) != nullptr || linkParts.empty())
                return "is a hard link to a name that is absolute, holds \"..\", is too long or names the folder";
            Path source;
            if (!tree.resolve(root, joinedRelative(linkParts, 0, linkParts.size()), false, true, source) ||
                !within(root, source) || source.size() == root.size() || source == target)
                return "is a hard link to something outside the folder, to the folder or to itself";
            TreeModel::Walk from = tree.walk(source);
            if (tree.at(from).kind != Kind::File) return "is a hard link to something that is no file";
            if (existing != Kind::Missing && existing != Kind::File)
                return "would replace a folder or link by a hard link";
            m.hardTarget.assign(source.begin() + static_cast<std::ptrdiff_t>(root.size()), source.end());
            if (!tree.set(place, Kind::File)) return kPlanFull;
            break;
        }
        case Action::Symlink: {
            if (m.link.empty() || m.link[0] == '/' || m.link.size() > kMaxPathLength)
                return "is a symbolic link that is empty, absolute or longer than the system takes";
            if (existing != Kind::Missing) return "would replace an entry by a symbolic link";
            Path leads;
            if (!tree.resolve(parent, m.link, true, false, leads) || !within(root, leads))
                return "is a symbolic link that leads outside the folder";
            if (!tree.set(place, Kind::Link, m.link)) return kPlanFull;
            break;
        }
        case Action::None:
            break;
    }
    m.action = kind;
    return nullptr;
}

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ArchiveFree>;

// A reader over fd from its current offset. The descriptor stays open when
// the reader is freed.
Reader openReader(int fd) {
    Reader a(archive_read_new());
    if (!a) return a;
    archive_read_support_format_tar(a.get());
    // Only the compressions built into the library: none of them starts a program.
    archive_read_support_filter_gzip(a.get());
    archive_read_support_filter_bzip2(a.get());
    archive_read_support_filter_xz(a.get());
    archive_read_support_filter_lzma(a.get());
    archive_read_support_filter_zstd(a.get());
    if (archive_read_open_fd(a.get(), fd, kReadBlock) != ARCHIVE_OK) a.reset();
    return a;
}

bool headerOk(int r) { return r == ARCHIVE_OK || r == ARCHIVE_WARN; }

// The bytes the folder's file system can take, less what it must keep free.
std::uint64_t roomIn(int folderFd) {
    struct statvfs fs {};
    if (::fstatvfs(folderFd, &fs) != 0) return 0;
    const std::uint64_t free = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    return free > kKeepFreeBytes ? free - kKeepFreeBytes : 0;
}

// The entries (inodes) the folder's file system can take, less what it must
// keep free; no bound where the file system counts no inodes.
std::uint64_t entriesIn(int folderFd) {
    struct statvfs fs {};
    if (::fstatvfs(folderFd, &fs) != 0) return 0;
    if (fs.f_files == 0) return std::numeric_limits<std::uint64_t>::max();
    const auto free = static_cast<std::uint64_t>(fs.f_favail);
    return free > kKeepFreeInodes ? free - kKeepFreeInodes : 0;
}

// `room`: what the files' sizes may add up to; `entries`: how many new
// entries the file system can take. Each header is checked as it is read,
// so an archive that unpacks to more than fits (a few bytes that inflate to
// terabytes, or to more empty files than the file system has inodes), or
// whose names would take more memory than the plan may hold, is refused at
// the member that passes the bound, before its data is even inflated.
Result readPlan(int fd, TreeModel& tree, PlanBytes& bytes, std::vector<Member>& plan, std::uint64_t room,
                std::uint64_t entries, std::string& why) {
    Reader a = openReader(fd);
    if (!a) return Result::Unreadable;
    const std::string tooLarge =
        "the archive's names and link targets take more than " + std::to_string(kMaxPlanBytes >> 20) + " MiB to check";
    // The symbolic links the archive makes, by their place in the plan,
    // checked again once the whole tree is known: a later member may change
    // what their paths go through.
    std::vector<std::size_t> links;
    archive_entry* e = nullptr;
    int r;
    std::uint64_t sizes = 0;
    std::uint64_t made = 0;
    while (headerOk(r = archive_read_next_header(a.get(), &e))) {
        Member m;
        if (plan.size() >= kMaxMembers) {
            why = "the archive holds more than " + std::to_string(kMaxMembers) + " entries";
            return Result::Refused;
        }
        if (!readHeader(e, m)) return Result::Refused;
        const char* cause = planMember(tree, m);
        if (tree.full()) cause = kPlanFull;
        if (cause) {
            why = cause == kPlanFull ? tooLarge : memberRefusal(m.name, cause);
            return Result::Refused;
        }
        // A hard link takes no inode of its own.
        if (m.action != Action::HardLink && m.action != Action::None && ++made > entries) {
            why = "the archive holds more entries than the file system has room for";
            return Result::Refused;
        }
        if (m.action == Action::File) {
            const auto size = static_cast<std::uint64_t>(std::max<la_int64_t>(m.size, 0));
            if (size > room - sizes) {
                why = "the archive's files are larger than the room on the file system";
                return Result::Refused;
            }
            sizes += size;
        }
        if (!bytes.take(m.heldBytes())) {
            why = tooLarge;
            return Result::Refused;
        }
        if (m.action == Action::Symlink) links.push_back(plan.size());
        plan.push_back(std::move(m));
    }
    if (r != ARCHIVE_EOF) return Result::Unreadable;
    for (const std::size_t i : links) {
        const Member& l = plan[i];
        Path folder = tree.root();
        folder.insert(folder.end(), l.rel.begin(), l.rel.end() - 1);
        Path leads;
        const bool inside = tree.resolve(folder, l.link, true, false, leads) && within(tree.root(), leads);
        if (tree.full()) {
            why = tooLarge;
            return Result::Refused;
        }
        if (!inside) {
            why = memberRefusal(l.name, "is a symbolic link that leads outside the folder once the archive is in place");
            return Result::Refused;
        }
    }
    return Result::Done;
}

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : m_fd(o.m_fd) { o.m_fd = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            if (m_fd >= 0) ::close(m_fd);
            m_fd = o.m_fd;
            o.m_fd = -1;
        }
        return *this;
    }
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int get() const { return m_fd; }
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

using fsdetail::writeAll;

// The keep folder of an unpack pass: ".unpack-<pid>-<n>" in the target, and
// in it the replaced files by number and the journal. A journal record is a
// type byte, the kept file's number, a zero, a value and a zero: 'K' with
// the place (relative to the target) the file was moved from, before the
// move; 'P' with the inode of what the member then put there; 'W' with that
// inode and its change time ("<ino>:<s>:<ns>") once it is whole.
//
// So that a power cut is rolled back as a kill is, the journal is on the
// disk before the tree changes what it speaks of: the keep folder's and the
// journal's names once, before the first file moves; a 'K' before its file
// moves; what took the place ('P', or 'W' for a hard link) before the
// member's content is written, else a roll-back would take the member for
// a later write and drop the kept file. A lost 'W' only has the kept file
// put back. The members themselves are flushed once, before the kept files
// are dropped.
constexpr char kKeepPrefix[] = ".unpack-";
constexpr char kKeepJournal[] = "journal";
// The boot id of the system the pass ran in: a pid names a process within
// one boot only, and a controller started at boot often gets the pid its
// run before the power cut had.
constexpr char kKeepBoot[] = "boot";

// A boot id as a file holds it, without the line's end; "" for none.
std::string readBootId(int fd) {
    std::string text;
    char buf[64];
    const ssize_t n = fd >= 0 ? ::read(fd, buf, sizeof buf) : -1;
    if (n > 0) text.assign(buf, static_cast<std::size_t>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// The running system's boot id, "" where the system gives none.
const std::string& thisBoot() {
    static const std::string id = readBootId(Fd(::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC)).get());
    return id;
}
constexpr char kKeptRecord = 'K';
constexpr char kPlacedRecord = 'P';
constexpr char kWholeRecord = 'W';

int pwriteAll(int fd, const char* data, std::size_t n, off_t offset) {
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, data, n, offset);
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += w;
        n -= static_cast<std::size_t>(w);
        offset += w;
    }
    return 0;
}

// The second pass: every path is walked from the folder's descriptor one
// component at a time without following links, so a link that appeared
// since the check can never redirect a write.
// A file a member replaces is moved into a folder of this pass's own until
// the pass has ended, so that a failed unpack can put it back; the folder's
// name is none that a member of the plan starts with. The folder's journal
// says where each of its files came from and what took its place, so that
// a pass that never ended (the process was killed) can be rolled back by a
// later one (restoreLeftKeeps).
class TreeWriter {
public:
    TreeWriter(int rootFd, mode_t umask, std::vector<std::string> taken, std::string& why)
        : m_root(rootFd), m_umask(umask), m_taken(std::move(taken)), m_why(why) {}
    ~TreeWriter() { dropKept(); }

    // `m` is one of the plan's members, which outlive the writer: what the
    // writer made is recorded by the member's path, never a copy of it. On
    // failure the refusal names the member and the system's reason (a full
    // file system, most often).
    bool apply(archive* a, const Member& m) {
        m_err = 0;
        if (applyMember(a, m)) return true;
        if (m_why.empty()) {
            const std::string cause = std::string("could not be written: ") + std::strerror(m_err != 0 ? m_err : EIO);
            m_why = memberRefusal(m.name, cause.c_str());
        }
        return false;
    }

    // Removes what this pass made and puts back what it replaced, newest first.
    void undo() {
        for (auto it = m_made.rbegin(); it != m_made.rend(); ++it) {
            Fd dir(openFolder(*it->path, it->depth - 1, false));
            if (dir.get() < 0) continue;
            if (it->kept.empty()) {
                ::unlinkat(dir.get(), it->name().c_str(), it->folder ? AT_REMOVEDIR : 0);
            } else if (::renameat(m_keep.get(), it->kept.c_str(), dir.get(), it->name().c_str()) == 0) {
                it->kept.clear();
            }
        }
        m_made.clear();
    }

    // After the last member: the kept files go with the writer, so what
    // replaced them has to be on the disk first.
    void flushReplacements() const {
        if (m_keptCount > 0) syncFileSystems();
    }

private:
    // False with the system's reason kept for the refusal.
    bool failed(int err) {
        m_err = err;
        return false;
    }

    bool applyMember(archive* a, const Member& m) {
        if (m.action == Action::None) return true;
        const std::string& name = m.rel.back();
        Fd dir(openFolder(m.rel, m.rel.size() - 1, true));
        if (dir.get() < 0) return false;
        switch (m.action) {
            case Action::Dir: {
                const mode_t mode = ((m.perm & ~m_umask) | kOwnerAll) & kPermissionBits;
                if (::mkdirat(dir.get(), name.c_str(), mode) == 0) {
                    m_made.push_back({&m.rel, m.rel.size(), true, {}});
                    return true;
                }
                const int err = errno;
                struct stat st {};
                if (err == EEXIST && ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISDIR(st.st_mode))
                    return true;
                return failed(err);
            }
            case Action::File:
                return writeFile(a, dir.get(), m);
            case Action::Symlink:
                if (::symlinkat(m.link.c_str(), dir.get(), name.c_str()) != 0) return failed(errno);
                m_made.push_back({&m.rel, m.rel.size(), false, {}});
                return true;
            case Action::HardLink: {
                Fd from(openFolder(m.hardTarget, m.hardTarget.size() - 1, false));
                if (from.get() < 0 || !clearFile(dir.get(), m.rel)) return false;
                if (::linkat(from.get(), m.hardTarget.back().c_str(), dir.get(), name.c_str(), 0) != 0)
                    return failed(errno);
                m_made.push_back({&m.rel, m.rel.size(), false, {}});
                struct stat st {};
                if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) journalPlaced(st, true, true);
                return true;
            }
            case Action::None:
                break;
        }
        return true;
    }

    // An entry this pass made or replaced: the first `depth` components of a
    // member's path in the plan. Not a copy of them: the folders made on the
    // way to a deep member would otherwise take the square of its depth.
    struct Made {
        const Path* path;
        std::size_t depth;
        bool folder;
        std::string kept;  // a replaced file: its name in the keep folder

        const std::string& name() const { return (*path)[depth - 1]; }
    };

    // The folder of the first `depth` components of `path`.
    int openFolder(const Path& path, std::size_t depth, bool create) {
        Fd cur(::openat(m_root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (cur.get() < 0) {
            m_err = errno;
            return -1;
        }
        for (std::size_t n = 0; n < depth; ++n) {
            const std::string& c = path[n];
            int next = ::openat(cur.get(), c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0 && errno == ENOENT && create) {
                if (::mkdirat(cur.get(), c.c_str(), (kPermissionBits & ~m_umask) | kOwnerAll) == 0) {
                    m_made.push_back({&path, n + 1, true, {}});
                } else if (errno != EEXIST) {
                    m_err = errno;
                    return -1;
                }
                next = ::openat(cur.get(), c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
            if (next < 0) {
                m_err = errno;
                return -1;
            }
            cur = Fd(next);
        }
        return cur.release();
    }

    // A regular file at rel (a member's path in the plan) is moved aside;
    // anything else stays and fails the write.
    bool clearFile(int dir, const Path& rel) {
        m_lastKept.clear();
        const std::string& name = rel.back();
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT || failed(errno);
        if (!S_ISREG(st.st_mode)) return failed(EEXIST);
        if (openKeep()) {
            std::string kept = std::to_string(m_keptCount++);
            // Journalled before the move: a file in the folder is never one
            // whose place the journal does not know.
            journal(kKeptRecord, kept, joinedRelative(rel, 0, rel.size()), true);
            if (::renameat(dir, name.c_str(), m_keep.get(), kept.c_str()) == 0) {
                m_lastKept = kept;
                m_made.push_back({&rel, rel.size(), false, std::move(kept)});
                return true;
            }
            if (errno != EXDEV) return failed(errno);
        }
        // Where no keep folder can take it (a folder below the target mounted
        // from another file system, a target that takes no new entry) the
        // file is replaced for good.
        return ::unlinkat(dir, name.c_str(), 0) == 0 || failed(errno);
    }

    bool openKeep() {
        if (m_keep.get() >= 0) return true;
        if (m_keepTried) return false;
        m_keepTried = true;
        for (unsigned n = 0; n < 100; ++n) {
            std::string name = kKeepPrefix + std::to_string(::getpid()) + "-" + std::to_string(n);
            if (std::find(m_taken.begin(), m_taken.end(), name) != m_taken.end()) continue;
            if (::mkdirat(m_root, name.c_str(), S_IRWXU) != 0) {
                if (errno == EEXIST) continue;
                return false;
            }
            m_keep = Fd(::openat(m_root, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (m_keep.get() < 0) {
                ::unlinkat(m_root, name.c_str(), AT_REMOVEDIR);
                return false;
            }
            m_keepName = std::move(name);
            m_journal = Fd(::openat(m_keep.get(), kKeepJournal, O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC,
                                    S_IRUSR | S_IWUSR));
            if (m_journal.get() >= 0) {
                Fd boot(::openat(m_keep.get(), kKeepBoot, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR));
                if (boot.get() >= 0 && writeAll(boot.get(), thisBoot().data(), thisBoot().size()) == 0)
                    (void)::fsync(boot.get());
                (void)::fsync(m_keep.get());
                (void)::fsync(m_root);
            }
            return true;
        }
        return false;
    }

    // A journal that cannot be written leaves the pass as it was without
    // one: its own undo still works, only a later roll-back cannot.
    // `durable`: on the disk before the call returns.
    void journal(char type, const std::string& kept, const std::string& value, bool durable) {
        if (m_journal.get() < 0) return;
        std::string record(1, type);
        record += kept;
        record += '\0';
        record += value;
        record += '\0';
        if (writeAll(m_journal.get(), record.data(), record.size()) == 0 && durable) (void)::fsync(m_journal.get());
    }

    // What now stands where the last kept file was: its inode, and once it
    // is whole its change time too, by which a roll-back knows it untouched.
    // `first`: the place's first record, which has to reach the disk before
    // the member's content does.
    void journalPlaced(const struct stat& st, bool whole, bool first) {
        if (m_lastKept.empty()) return;
        std::string value = std::to_string(st.st_ino);
        if (whole) value += ":" + std::to_string(st.st_ctim.tv_sec) + ":" + std::to_string(st.st_ctim.tv_nsec);
        journal(whole ? kWholeRecord : kPlacedRecord, m_lastKept, value, first);
    }

    // What is still in the keep folder was replaced for good.
    void dropKept() {
        if (m_keep.get() < 0) return;
        for (unsigned i = 0; i < m_keptCount; ++i) ::unlinkat(m_keep.get(), std::to_string(i).c_str(), 0);
        m_journal = Fd();
        ::unlinkat(m_keep.get(), kKeepJournal, 0);
        ::unlinkat(m_keep.get(), kKeepBoot, 0);
        m_keep = Fd();
        ::unlinkat(m_root, m_keepName.c_str(), AT_REMOVEDIR);
    }

    bool writeFile(archive* a, int dir, const Member& m) {
        const std::string& name = m.rel.back();
        if (!clearFile(dir, m.rel)) return false;
        const mode_t mode = m.perm & ~m_umask;
        Fd out(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (out.get() < 0) return failed(errno);
        m_made.push_back({&m.rel, m.rel.size(), false, {}});
        struct stat st {};
        if (!m_lastKept.empty() && ::fstat(out.get(), &st) == 0) journalPlaced(st, false, true);
        for (;;) {
            const void* buf = nullptr;
            std::size_t len = 0;
            la_int64_t offset = 0;
            const int r = archive_read_data_block(a, &buf, &len, &offset);
            if (r == ARCHIVE_EOF) break;
            if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
                m_why = memberRefusal(m.name, "could not be read from the archive");
                return false;
            }
            // The room was checked against the member's size; a sparse
            // member's data may claim to lie anywhere and be of any length,
            // and written as it claims would fill the file system before
            // the size cut it back.
            if (offset < 0 || offset > m.size || len > static_cast<std::uint64_t>(m.size - offset)) {
                m_why = memberRefusal(m.name, "holds data past its size");
                return false;
            }
            if (const int err = pwriteAll(out.get(), static_cast<const char*>(buf), len, static_cast<off_t>(offset)))
                return failed(err);
        }
        // A sparse file may end in a hole.
        if (::ftruncate(out.get(), static_cast<off_t>(m.size)) != 0) return failed(errno);
        if (m.hasMtime) {
            const struct timespec times[2] = {{0, UTIME_OMIT}, {m.mtime, m.mtimeNs}};
            (void)::futimens(out.get(), times);
        }
        if (!m_lastKept.empty() && ::fstat(out.get(), &st) == 0) journalPlaced(st, true, false);
        return ::close(out.release()) == 0 || failed(errno);
    }

    int m_root;
    mode_t m_umask;
    std::vector<std::string> m_taken;
    std::string& m_why;
    std::vector<Made> m_made;
    Fd m_keep;
    Fd m_journal;
    std::string m_keepName;
    std::string m_lastKept;  // the kept name of the file the current member replaced
    unsigned m_keptCount = 0;
    bool m_keepTried = false;
    int m_err = 0;  // the system's reason of the member that failed
};


// ---- keep folders left by a pass that never ended ----

// The pid of a keep folder's name, 0 when the name is not of one.
pid_t keepFolderPid(const char* name) {
    const std::size_t prefix = sizeof kKeepPrefix - 1;
    if (std::strncmp(name, kKeepPrefix, prefix) != 0) return 0;
    const char* p = name + prefix;
    long long pid = 0;
    const char* digits = p;
    while (*p >= '0' && *p <= '9' && pid <= INT_MAX) pid = pid * 10 + (*p++ - '0');
    if (p == digits || *p != '-' || pid <= 0 || pid > INT_MAX) return 0;
    const char* n = ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (p == n || *p != '\0') return 0;
    return static_cast<pid_t>(pid);
}

struct KeptFile {
    std::string kept;
    Path place;
    bool placed = false;  // the journal knows what took the file's place
    ino_t ino = 0;
    bool whole = false;  // ... and its change time when it was whole
    std::int64_t ctimeSec = 0;
    std::int64_t ctimeNsec = 0;
};

// The journal's records, oldest first; false when it cannot be read or is
// not one an unpack pass wrote (then nothing of the folder is touched).
// Bounded as the pass that wrote it: one record of each kind per member.
bool readJournal(int keepFd, std::vector<KeptFile>& files) {
    Fd in(::openat(keepFd, kKeepJournal, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    constexpr std::size_t kMaxRecord = 1 + 16 + 1 + kMaxPathLength + 1;
    if (static_cast<std::uint64_t>(st.st_size) > std::uint64_t{kMaxMembers} * (kMaxRecord + 2 * 64)) return false;
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t r = ::read(in.get(), &text[got], text.size() - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    std::map<std::string, std::size_t> byKept;
    std::size_t at = 0;
    while (at < text.size()) {
        const char type = text[at++];
        const std::size_t keptEnd = text.find('\0', at);
        if (keptEnd == std::string::npos) break;  // a record cut by the end of the pass
        const std::size_t valueEnd = text.find('\0', keptEnd + 1);
        if (valueEnd == std::string::npos) break;
        std::string kept = text.substr(at, keptEnd - at);
        const std::string value = text.substr(keptEnd + 1, valueEnd - keptEnd - 1);
        at = valueEnd + 1;
        if (kept.empty() || kept.find_first_not_of("0123456789") != std::string::npos) return false;
        if (type == kKeptRecord) {
            KeptFile f;
            f.kept = kept;
            for (const std::string& c : components(value)) {
                if (c.empty() || c == "." || c == ".." || c.size() > kMaxNameLength) return false;
                f.place.push_back(c);
            }
            if (f.place.empty() || value.size() > kMaxPathLength || byKept.count(kept) != 0 ||
                files.size() >= kMaxMembers)
                return false;
            byKept[kept] = files.size();
            files.push_back(std::move(f));
            continue;
        }
        const auto it = byKept.find(kept);
        if (it == byKept.end() || (type != kPlacedRecord && type != kWholeRecord)) return false;
        KeptFile& f = files[it->second];
        unsigned long long ino = 0;
        long long sec = 0;
        long long nsec = 0;
        char end = '\0';
        const int fields = std::sscanf(value.c_str(), "%llu:%lld:%lld%c", &ino, &sec, &nsec, &end);
        if (type == kPlacedRecord ? fields != 1 : fields != 3) return false;
        f.placed = true;
        f.ino = static_cast<ino_t>(ino);
        f.whole = type == kWholeRecord;
        f.ctimeSec = sec;
        f.ctimeNsec = nsec;
    }
    return true;
}

// The folder of `place` below the target, walked without following links.
int placeFolder(int rootFd, const Path& place) {
    Fd cur(::openat(rootFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (std::size_t i = 0; i + 1 < place.size() && cur.get() >= 0; ++i)
        cur = Fd(::openat(cur.get(), place[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return cur.release();
}

// Rolls back one keep folder, newest record first (a place an archive wrote
// twice holds in the folder, as the later kept file, what the earlier
// member put there). A kept file goes back where it came from when that
// place is empty or still holds what the pass put there: the same inode,
// and, where the pass finished that member, the same change time. A place
// holding anything else holds what came after the pass, which stands; its
// kept file is dropped, as the pass would have dropped it. A kept file that
// cannot go back for another reason stays, and so does the folder.
void restoreKeep(int rootFd, const std::string& keepName) {
    const std::string where = "unpack left by an ended process: " + keepName;
    Fd keep(::openat(rootFd, keepName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat keepSt {};
    if (keep.get() < 0 || ::fstat(keep.get(), &keepSt) != 0 || keepSt.st_uid != ::geteuid()) return;
    std::vector<KeptFile> files;
    if (!readJournal(keep.get(), files)) {
        fsdetail::logWarning(where + " has no journal it could be rolled back by; left as it is");
        return;
    }
    std::set<ino_t> putBack;
    unsigned restored = 0;
    unsigned superseded = 0;
    unsigned left = 0;
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        struct stat kst {};
        if (::fstatat(keep.get(), it->kept.c_str(), &kst, AT_SYMLINK_NOFOLLOW) != 0) continue;  // never moved
        const std::string& name = it->place.back();
        Fd dir(placeFolder(rootFd, it->place));
        struct stat pst {};
        const bool empty = dir.get() >= 0 && ::fstatat(dir.get(), name.c_str(), &pst, AT_SYMLINK_NOFOLLOW) != 0 &&
                           errno == ENOENT;
        // A file this roll-back has just put back was moved (its change
        // time with it) by the pass or by this roll-back, by no one else.
        const bool untouched = dir.get() >= 0 && !empty && S_ISREG(pst.st_mode) && it->placed &&
                               pst.st_ino == it->ino &&
                               (!it->whole || putBack.count(pst.st_ino) != 0 ||
                                (pst.st_ctim.tv_sec == it->ctimeSec && pst.st_ctim.tv_nsec == it->ctimeNsec));
        const std::string placeText = joinedRelative(it->place, 0, it->place.size());
        if (S_ISREG(kst.st_mode) && (empty || untouched) &&
            ::renameat(keep.get(), it->kept.c_str(), dir.get(), name.c_str()) == 0) {
            fsdetail::logInfo(where + ": put back \"" + placeText + "\"");
            putBack.insert(kst.st_ino);
            ++restored;
        } else if (dir.get() >= 0 && !empty && !untouched && S_ISREG(kst.st_mode) &&
                   ::unlinkat(keep.get(), it->kept.c_str(), 0) == 0) {
            fsdetail::logInfo(where + ": \"" + placeText + "\" was written after it and stands");
            ++superseded;
        } else {
            ++left;
        }
    }
    if (left == 0) {
        ::unlinkat(keep.get(), kKeepJournal, 0);
        ::unlinkat(keep.get(), kKeepBoot, 0);
        if (::unlinkat(rootFd, keepName.c_str(), AT_REMOVEDIR) != 0) ++left;
    }
    fsdetail::logWarning(where + " rolled back: " + std::to_string(restored) + " files put back, " +
                         std::to_string(superseded) + " written since" +
                         (left == 0 ? "; the folder is removed" : "; the folder stays with what could not go back"));
}

// Whether a keep folder says it was made in another boot than this one's.
// A folder that says nothing (none was written, or the system gives no id)
// is judged by its pid alone.
bool ofAnEarlierBoot(int rootFd, const char* keepName) {
    if (thisBoot().empty()) return false;
    Fd keep(::openat(rootFd, keepName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (keep.get() < 0) return false;
    const std::string said =
        readBootId(Fd(::openat(keep.get(), kKeepBoot, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)).get());
    return !said.empty() && said != thisBoot();
}

// Keep folders in the target of passes whose process no longer runs: made
// in an earlier boot, or named by a pid that no process holds. A folder of
// a running process of this boot (this one's included: another thread's
// pass may be using it) is never touched.
void restoreLeftKeeps(int rootFd) {
    Fd listFd(::dup(rootFd));
    if (listFd.get() < 0) return;
    DIR* d = ::fdopendir(listFd.get());
    if (d == nullptr) return;
    listFd.release();
    std::vector<std::string> dead;
    while (const dirent* e = ::readdir(d)) {
        const pid_t pid = keepFolderPid(e->d_name);
        if (pid == 0) continue;
        if (!ofAnEarlierBoot(rootFd, e->d_name)) {
            if (pid == ::getpid()) continue;
            if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
        }
        dead.emplace_back(e->d_name);
    }
    ::closedir(d);
    for (const std::string& name : dead) restoreKeep(rootFd, name);
}

Result writePlan(int fd, int rootFd, const std::vector<Member>& plan, std::string& why) {
    Reader a = openReader(fd);
    if (!a) return Result::Failed;
    // Only names a keep folder could have.
    std::vector<std::string> taken;
    for (const Member& m : plan) {
        if (!m.rel.empty() && m.rel.front().rfind(kKeepPrefix, 0) == 0) taken.push_back(m.rel.front());
    }
    TreeWriter writer(rootFd, fsdetail::processUmask(), std::move(taken), why);
    std::size_t i = 0;
    archive_entry* e = nullptr;
    int r;
    bool ok = true;
    while (ok && headerOk(r = archive_read_next_header(a.get(), &e))) {
        Member seen;
        if (i >= plan.size() || !readHeader(e, seen) || !seen.sameHeader(plan[i])) {
            why = "the archive changed while it was unpacked";
            ok = false;
        } else {
            ok = writer.apply(a.get(), plan[i]);
        }
        ++i;
    }
    if (ok && (r != ARCHIVE_EOF || i != plan.size())) {
        why = "the archive changed while it was unpacked";
        ok = false;
    }
    if (!ok) {
        writer.undo();
        return Result::Failed;
    }
    writer.flushReplacements();
    return Result::Done;
}

}  // namespace

ArchiveImport::Result ArchiveImport::unpack(const std::string& archivePath, const std::string& folder,
                                            std::string* reason) {
    std::string why;
    const Result result = unpackInto(archivePath, folder, why);
    if (reason != nullptr && result != Result::Done) *reason = why.empty() ? defaultReason(result) : why;
    return result;
}

const char* ArchiveImport::defaultReason(Result result) {
    switch (result) {
        case Result::Done: return "";
        case Result::Unreadable: return "not a readable archive";
        case Result::Refused: return "a member of the archive would lead outside the folder or is not allowed";
        case Result::Failed: return "the archive could not be unpacked";
    }
    return "";
}

ArchiveImport::Result ArchiveImport::unpackInto(const std::string& archivePath, const std::string& folder,
                                                std::string& why) {
    std::string realRoot;
    if (char* r = ::realpath(folder.c_str(), nullptr)) {
        realRoot = r;
        std::free(r);
    }
    if (realRoot.empty()) return Result::Failed;
    Fd rootFd(::open(realRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (rootFd.get() < 0) return Result::Failed;
    // Before the plan is made, so that it is made on the folder as it was
    // before a pass that never ended.
    restoreLeftKeeps(rootFd.get());

    // Both passes read this one descriptor: the checked archive is the one unpacked.
    // O_NONBLOCK: a FIFO in the archive's place would otherwise hold the
    // open until a writer came.
    Fd in(::open(archivePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0) {
        why = std::strerror(errno);
        return Result::Unreadable;
    }
    if (!S_ISREG(st.st_mode)) {
        why = "the archive is not a regular file";
        return Result::Unreadable;
    }

    Path root;
    for (const std::string& c : components(realRoot)) {
        if (!c.empty()) root.push_back(c);
    }
    PlanBytes bytes;
    TreeModel tree(root, bytes);
    std::vector<Member> plan;
    const Result checked = readPlan(in.get(), tree, bytes, plan, roomIn(rootFd.get()), entriesIn(rootFd.get()), why);
    if (checked != Result::Done) return checked;

    if (::lseek(in.get(), 0, SEEK_SET) != 0) return Result::Failed;
    return writePlan(in.get(), rootFd.get(), plan, why);
}

}  // namespace rc::control
