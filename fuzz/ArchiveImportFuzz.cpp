// libFuzzer harness of the archive unpacker: the input is written as the
// archive file and unpacked into a target folder that already holds files,
// a folder, a link to a folder inside and one to a sibling folder outside.
// Aborts when the unpacker broke its promise:
// - nothing beside the target changed (the outside folder, the scratch
//   area's other entries);
// - a result other than Done left the target exactly as it was;
// - after Done every entry and every link's target resolves inside the
//   target, no entry is a device, fifo or socket or carries a set-user or
//   set-group bit, and every file holds what the archive's last member of
//   its name held (read again here), a hard link what its source held when
//   the link was made.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "control/filesystem/ArchiveImport.h"

namespace {

namespace fs = std::filesystem;
using rc::control::ArchiveImport;

// Far above any seed; keeps one run's own reading and hashing small.
constexpr std::size_t kMaxInput = 1 << 20;
// Files up to this size are compared byte for byte, holes included; larger
// (sparse) ones by their data blocks and size.
constexpr std::int64_t kWholeCompare = 4 << 20;

constexpr const char* kTooDeep = "too deep to look into";

std::string g_scratch;  // one per process, refilled each run
std::string g_archive;
std::string g_target;
std::string g_realTarget;

[[noreturn]] void broken(const std::string& what) {
    std::fprintf(stderr, "archive_import: %s\n", what.c_str());
    std::abort();
}

void writeFile(const std::string& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) broken("cannot write " + path);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every entry below `dir` (links not followed) with its type, size, rights,
// link target and a hash of its content. Iterative: the archive decides the
// depth.
std::map<std::string, std::string> listing(const std::string& dir) {
    std::map<std::string, std::string> out;
    std::vector<std::string> todo{""};
    while (!todo.empty()) {
        const std::string rel = todo.back();
        todo.pop_back();
        std::error_code ec;
        for (fs::directory_iterator it(dir + rel, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = rel + "/" + it->path().filename().string();
            // The system takes no longer path (the unpacker walks folder by
            // folder and may go deeper): such an entry is listed, not looked into.
            if ((dir + name).size() >= PATH_MAX) {
                out[name] = kTooDeep;
                continue;
            }
            struct stat st {};
            if (::lstat((dir + name).c_str(), &st) != 0) broken("cannot stat " + dir + name);
            // A folder's size is its file system's business.
            std::string line = std::to_string(st.st_mode) + " " + std::to_string(S_ISDIR(st.st_mode) ? 0 : st.st_size);
            if (S_ISDIR(st.st_mode)) {
                todo.push_back(name);
            } else if (S_ISLNK(st.st_mode)) {
                line += " -> " + fs::read_symlink(dir + name, ec).string();
            } else if (S_ISREG(st.st_mode)) {
                line += " #" + std::to_string(std::hash<std::string>{}(readFile(dir + name)));
            }
            out[name] = line;
        }
    }
    return out;
}

// The scratch area without the target: the archive, the outside folder,
// the area's other entries.
std::map<std::string, std::string> besideTarget() {
    std::map<std::string, std::string> all = listing(g_scratch);
    for (auto it = all.begin(); it != all.end();) {
        it = it->first.rfind("/area/target/", 0) == 0 ? all.erase(it) : std::next(it);
    }
    return all;
}

void lay() {
    std::error_code ec;
    fs::remove_all(g_scratch + "/area", ec);
    fs::create_directories(g_target + "/sub");
    fs::create_directories(g_scratch + "/area/outside/deeper");
    writeFile(g_scratch + "/area/outside/sentinel", "outside, must stay");
    writeFile(g_scratch + "/area/beside", "beside the target");
    writeFile(g_target + "/a.txt", "alpha");
    writeFile(g_target + "/keep", "kept unless replaced");
    writeFile(g_target + "/sub/b.txt", "beta");
    fs::create_directory_symlink("sub", g_target + "/inlink");
    fs::create_directory_symlink("../outside", g_target + "/outlink");
}

bool inside(const std::string& real) {
    return real == g_realTarget || real.rfind(g_realTarget + "/", 0) == 0;
}

// Where `path` leads: its longest prefix that exists, resolved by the
// system, and the rest applied by its text, as a later folder made there
// would make it resolve. Empty when the system refuses (a loop, a file on
// the way).
std::string leadsTo(const std::string& path) {
    std::string head = path;
    std::vector<std::string> rest;
    for (;;) {
        if (char* r = ::realpath(head.c_str(), nullptr)) {
            std::string out = r;
            std::free(r);
            for (auto it = rest.rbegin(); it != rest.rend(); ++it) {
                if (it->empty() || *it == ".") continue;
                if (*it == "..") {
                    out = out.substr(0, out.rfind('/'));
                    if (out.empty()) out = "/";
                } else {
                    out += (out == "/" ? "" : "/") + *it;
                }
            }
            return out;
        }
        if (errno != ENOENT) return {};
        const std::size_t slash = head.rfind('/');
        if (slash == std::string::npos || slash == 0) return {};
        rest.push_back(head.substr(slash + 1));
        head.resize(slash);
    }
}

// A member name as the unpacker takes it: "." and empty components dropped.
std::string cleanName(const std::string& name) {
    std::string out;
    std::size_t from = 0;
    while (from <= name.size()) {
        std::size_t to = name.find('/', from);
        if (to == std::string::npos) to = name.size();
        const std::string c = name.substr(from, to - from);
        if (!c.empty() && c != ".") out += (out.empty() ? "" : "/") + c;
        from = to + 1;
    }
    return out;
}

// The real place of a member name below the target: its folder resolved,
// the last component kept (a member never follows a link in its own name).
std::string placeOf(const std::string& name) {
    const std::string clean = cleanName(name);
    const std::size_t slash = clean.rfind('/');
    const std::string folder = g_realTarget + (slash == std::string::npos ? "" : "/" + clean.substr(0, slash));
    char* r = ::realpath(folder.c_str(), nullptr);
    if (r == nullptr) broken("after Done the folder of " + name + " does not resolve");
    std::string out = r;
    std::free(r);
    return out + "/" + (slash == std::string::npos ? clean : clean.substr(slash + 1));
}

bool tooDeep(const std::string& clean) { return (g_realTarget + "/" + clean).size() >= PATH_MAX; }

struct Content {
    std::int64_t size = 0;
    std::vector<std::pair<std::int64_t, std::string>> blocks;
};

using Archive = std::unique_ptr<archive, int (*)(archive*)>;

// What each real place holds after the archive, by the archive itself.
std::map<std::string, Content> expectedFiles(const std::map<std::string, std::string>& before) {
    // The fixture's files hold what they held unless a member names them.
    std::map<std::string, Content> files;
    for (const auto& [rel, line] : before) {
        struct stat st {};
        const std::string path = g_target + rel;
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            files[g_realTarget + rel] = Content{st.st_size, {{0, readFile(path)}}};
        }
    }
    Archive a(archive_read_new(), archive_read_free);
    archive_read_support_format_tar(a.get());
    // The compressions the unpacker reads, so that the same bytes read as the same archive.
    archive_read_support_filter_gzip(a.get());
    archive_read_support_filter_bzip2(a.get());
    archive_read_support_filter_xz(a.get());
    archive_read_support_filter_lzma(a.get());
    archive_read_support_filter_zstd(a.get());
    if (archive_read_open_filename(a.get(), g_archive.c_str(), 64 * 1024) != ARCHIVE_OK) broken("reread: cannot open");
    archive_entry* e = nullptr;
    int r;
    while ((r = archive_read_next_header(a.get(), &e)) == ARCHIVE_OK || r == ARCHIVE_WARN) {
        const char* name = archive_entry_pathname(e);
        if (name == nullptr) broken("reread: a member without a name after Done");
        const std::string clean = cleanName(name);
        const char* hard = archive_entry_hardlink(e);
        if (tooDeep(clean) || (hard != nullptr && tooDeep(cleanName(hard)))) {
            // Its place, or its source's, is past what the checks can look at.
            if (!tooDeep(clean)) files.erase(placeOf(name));
            continue;
        }
        if (hard != nullptr) {
            const std::string source = placeOf(hard);
            const auto it = files.find(source);
            if (it == files.end()) broken(std::string("reread: hard link to an unknown file ") + hard);
            const Content held = it->second;
            files[placeOf(name)] = held;
            continue;
        }
        if (archive_entry_filetype(e) != AE_IFREG || clean.empty()) continue;
        Content c;
        c.size = archive_entry_size(e);
        const void* buf = nullptr;
        std::size_t len = 0;
        la_int64_t offset = 0;
        while ((r = archive_read_data_block(a.get(), &buf, &len, &offset)) == ARCHIVE_OK || r == ARCHIVE_WARN) {
            c.blocks.emplace_back(offset, std::string(static_cast<const char*>(buf), len));
        }
        if (r != ARCHIVE_EOF) broken(std::string("reread: data of ") + name + " unreadable after Done");
        files[placeOf(name)] = std::move(c);
    }
    if (r != ARCHIVE_EOF) broken("reread: the archive is unreadable after Done");
    return files;
}

void checkContent(const std::string& place, const Content& c) {
    struct stat st {};
    if (::lstat(place.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) broken(place + " is not a file after Done");
    if (st.st_size != c.size) broken(place + " has a size other than its member's");
    for (const auto& [offset, bytes] : c.blocks) {
        if (offset < 0 || offset > c.size || static_cast<std::int64_t>(bytes.size()) > c.size - offset) {
            broken(place + ": a member's data lies past its size and Done was answered");
        }
    }
    if (c.size <= kWholeCompare) {
        std::string want(static_cast<std::size_t>(c.size), '\0');
        for (const auto& [offset, bytes] : c.blocks) {
            want.replace(static_cast<std::size_t>(offset), bytes.size(), bytes);
        }
        if (readFile(place) != want) broken(place + " holds other content than its member");
        return;
    }
    const int fd = ::open(place.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) broken("cannot open " + place);
    for (const auto& [offset, bytes] : c.blocks) {
        std::string got(bytes.size(), '\0');
        if (::pread(fd, got.data(), got.size(), offset) != static_cast<ssize_t>(got.size()) || got != bytes) {
            ::close(fd);
            broken(place + " holds other content than its member");
        }
    }
    ::close(fd);
}

void checkDone(const std::map<std::string, std::string>& before) {
    const std::map<std::string, std::string> after = listing(g_target);
    for (const auto& [rel, line] : after) {
        if (line == kTooDeep) continue;
        const std::string path = g_target + rel;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) broken("cannot stat " + path);
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) broken(rel + " is a device, fifo or socket");
        if ((st.st_mode & (S_ISUID | S_ISGID)) != 0) broken(rel + " has a set-user or set-group bit");
        const std::string real = leadsTo(path);
        // The fixture's own link to outside is the one entry allowed to lead there.
        if (rel == "/outlink" && before.count(rel) && after.at(rel) == before.at(rel)) continue;
        if (real.empty() || !inside(real)) broken(rel + " leads outside the target (" + real + ")");
    }
    const std::map<std::string, Content> files = expectedFiles(before);
    for (const auto& [place, content] : files) checkContent(place, content);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string pattern = std::string(fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string()) +
                          "/brix-fuzz-archive-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    g_scratch = pattern;
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(g_scratch, ignored);
    });
    g_archive = g_scratch + "/input.tar";
    g_target = g_scratch + "/area/target";
    lay();
    char* r = ::realpath(g_target.c_str(), nullptr);
    if (r == nullptr) std::abort();
    g_realTarget = r;
    std::free(r);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return 0;
    lay();
    writeFile(g_archive, std::string_view(reinterpret_cast<const char*>(data), size));
    const std::map<std::string, std::string> beside = besideTarget();
    const std::map<std::string, std::string> before = listing(g_target);

    std::string reason;
    const ArchiveImport::Result result = ArchiveImport::unpack(g_archive, g_target, &reason);

    if (besideTarget() != beside) broken("something beside the target changed");
    if (result != ArchiveImport::Result::Done) {
        if (reason.empty()) broken("a refusal without its reason");
        if (listing(g_target) != before) broken("a result other than Done changed the target: " + reason);
        return 0;
    }
    checkDone(before);
    return 0;
}
