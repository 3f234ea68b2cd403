#include "control/filesystem/SerializeInterface.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <string>
#include <utility>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "common/JsonParse.h"
#include "control/base/FileSystemSync.h"
#include "control/filesystem/DocumentFolders.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/FsDetail.h"
#include "control/filesystem/System.h"
#include "rapidjson/document.h"
#include "rapidjson/prettywriter.h"
#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"

namespace rc::control {

namespace {

// No document the controller writes comes near this; a file beyond it was
// put there by hand or by mistake, and reading it would hold its size in
// memory several times over while it is parsed.
constexpr std::size_t kDocumentLimit = std::size_t{64} << 20;

// The file error of a save that failed, and the code its record carries.
constexpr std::uint32_t kSaveError = 2821;
constexpr std::uint32_t kSaveErrorCode = (1u << 16) | kSaveError;

// The file's text; false when it cannot be read or is no regular file of a
// document's size, with the reason in the log naming the file (a missing
// file says so in the load error that follows, or is an absent backup).
bool readWhole(const std::string& path, std::string& out) {
    std::string why;
    if (fsdetail::readRegularFile(path, kDocumentLimit, out, why)) return true;
    if (::access(path.c_str(), F_OK) == 0) fsdetail::logWarning("Cannot read " + path + ": " + why);
    return false;
}

// <home>/project/<current project>/.<file name>; empty when the settings name
// no project inside the home, and then there is no backup copy.
std::string projectBackupPath(const std::string& path) {
    std::string folder;
    const std::string project = FileSystem::getInstance()->getSystemSetting()->getProject();
    if (!DocumentFolders::projectFolder(project, folder)) return {};
    return folder + "/." + fsdetail::lastOf(path);
}

// <home>/backup/.<file name>
std::string homeBackupPath(const std::string& path) {
    return FileSystem::getInstance()->getParentPath() + "/backup/." + fsdetail::lastOf(path);
}

// True when the document's own name is a link that resolves outside the
// home: the file there belongs to someone else and a save must not replace
// it. Links inside the home (a project reached through one) are followed.
bool linkLeadsOutOfHome(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    std::string inside;
    return !FileOperation::confineToHome(FileSystem::getInstance()->getParentPath(), path, inside);
}

// The document's text in the form asked for, with its line feed; false at a
// value JSON cannot hold (the writer stops there).
bool renderText(rapidjson::Document& doc, bool indented, std::string& text) {
    rapidjson::StringBuffer buf;
    bool complete;
    if (indented) {
        rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buf);
        writer.SetIndent(' ', 4);
        complete = doc.Accept(writer);
    } else {
        rapidjson::Writer<rapidjson::StringBuffer> writer(buf);
        complete = doc.Accept(writer);
    }
    text.assign(buf.GetString(), buf.GetSize());
    text.push_back('\n');
    return complete;
}

// True when the file holds exactly `text`; read in pieces, so that a large
// document is never held twice.
bool holdsExactly(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    char piece[16384];
    std::size_t at = 0;
    bool same = true;
    for (;;) {
        const ssize_t n = ::read(fd, piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            same = n == 0 && at == text.size();
            break;
        }
        const std::size_t got = static_cast<std::size_t>(n);
        if (got > text.size() - at || std::memcmp(piece, text.data() + at, got) != 0) {
            same = false;
            break;
        }
        at += got;
    }
    ::close(fd);
    return same;
}

}  // namespace

SerializeInterface::SerializeInterface() = default;
SerializeInterface::~SerializeInterface() = default;

rapidjson::Document& SerializeInterface::storedDocument() {
    std::lock_guard<std::recursive_mutex> lock(m_dom_mu);
    if (!m_document) m_document = std::make_unique<rapidjson::Document>();
    return *m_document;
}

void SerializeInterface::setBackup(bool on) { m_backup = on; }

std::string SerializeInterface::getPath() {
    std::lock_guard<std::mutex> lock(m_path_mu);
    return m_path;
}

std::string SerializeInterface::saveFailure() {
    std::lock_guard<std::mutex> lock(m_path_mu);
    return m_save_failure;
}

std::string SerializeInterface::toString() {
    rapidjson::Document doc;
    {
        std::lock_guard<std::recursive_mutex> lock(m_dom_mu);
        toDom(doc);
    }
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buf);
    doc.Accept(writer);
    return std::string(buf.GetString(), buf.GetSize());
}

void SerializeInterface::readFromFile(const char* path) {
    const std::string file = path ? path : "";
    const std::string name = fsdetail::lastOf(file);

    std::string text;
    if (file.empty() || !readWhole(file, text)) {
        fsdetail::throwFileError(2822, "Load file error",
                                 fsdetail::tr("load ") + name + fsdetail::tr(" file fail"));
    }

    rapidjson::Document doc;
    if (const rapidjson::ParseResult parsed = v::common::parseJson(doc, text.data(), text.size()); !parsed) {
        // Whoever mends the file by hand needs to know where it broke.
        fsdetail::logWarning("Parse error in " + file + " at byte " + std::to_string(parsed.Offset()) + ": " +
                             v::common::jsonErrorText(parsed.Code()));
        // A cut or garbled file: fall back to the copy kept in the project.
        const std::string detail = fsdetail::tr("parse ") + name + fsdetail::tr(" file fail");
        std::string backup;
        bool ok = readWhole(projectBackupPath(file), backup);
        if (ok) ok = static_cast<bool>(v::common::parseJson(doc, backup.data(), backup.size()));
        if (!ok) fsdetail::throwFileError(2823, "File parse error", detail);
        fsdetail::logWarning("File parse error: " + detail);
    }

    {
        std::lock_guard<std::mutex> lock(m_path_mu);
        m_path = file;
    }
    std::lock_guard<std::recursive_mutex> lock(m_dom_mu);
    fromDom(doc);
}

void SerializeInterface::setSaveFailure(std::string text) {
    std::lock_guard<std::mutex> lock(m_path_mu);
    m_save_failure = std::move(text);
}

int SerializeInterface::writeDocument(const std::string& path, bool indented) {
    rapidjson::Document doc;
    std::uint64_t snapshot = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_dom_mu);
        toDom(doc);
        snapshot = ++m_snapshots;
        ++m_saving;
    }
    // Every return below ends this save; when it was the last under way, no
    // later save has an earlier state to compare.
    struct Saving {
        SerializeInterface& self;
        ~Saving() {
            std::lock_guard<std::mutex> lock(self.m_write_mu);
            if (--self.m_saving == 0) self.m_written.clear();
        }
    } saving{*this};
    std::string text;
    // The writer stops at a value JSON cannot hold (NaN, infinity); saving the
    // text written so far would replace a good file with a cut one.
    if (!renderText(doc, indented, text)) {
        setSaveFailure("could not write " + fsdetail::lastOf(path) + ": a value JSON cannot hold");
        return static_cast<int>(fsdetail::raiseFileError(kSaveError, "Save file error", fsdetail::lastOf(path)));
    }
    if (linkLeadsOutOfHome(path)) {
        // The periodic saves meet the same link every few seconds: the log
        // and the error list hear of it once, until a save ends otherwise.
        const std::string failure =
            "could not write " + fsdetail::lastOf(path) + ": it is a link that leads out of the home";
        const bool repeated = saveFailure() == failure;
        setSaveFailure(failure);
        if (repeated) return static_cast<int>(kSaveErrorCode);
        fsdetail::logWarning("Not saved: " + path + " is a link that leads out of the home");
        return static_cast<int>(fsdetail::raiseFileError(kSaveError, "Save file error", fsdetail::lastOf(path)));
    }

    const bool priv = m_private_file;
    const mode_t mode = priv ? 0600 : (0666 & ~fsdetail::processUmask());
    int err = 0;
    {
        std::lock_guard<std::mutex> lock(m_write_mu);
        std::uint64_t& written = m_written[path];
        if (written > snapshot) return 0;
        err = fsdetail::writeFileAtomic(path, text, mode, priv);
        if (err == 0) {
            written = snapshot;
            m_saved[path].file = stampOf(path);
        }
    }
    if (err != 0) {
        setSaveFailure(fsdetail::writeFailure(path, err));
        return static_cast<int>(fsdetail::raiseFileError(kSaveError, "Save file error", fsdetail::lastOf(path)));
    }
    setSaveFailure({});
    return 0;
}

SerializeInterface::FileStamp SerializeInterface::stampOf(const std::string& path) {
    FileStamp stamp;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return stamp;
    const auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
    stamp.device = static_cast<std::uint64_t>(st.st_dev);
    stamp.inode = static_cast<std::uint64_t>(st.st_ino);
    stamp.size = static_cast<std::int64_t>(st.st_size);
    stamp.modified_ns = ns(st.st_mtim);
    stamp.changed_ns = ns(st.st_ctim);
    return stamp;
}

bool SerializeInterface::alreadySaved(const std::string& path, const std::string& backup) {
    // Stamps only of this document's own writes and copies, each flushed
    // before it was noted: a file put there or changed by anyone else since,
    // even with the same bytes, is written and flushed again. Looked at
    // first, so that a save onto such a file renders its text only once.
    const auto untouched = [&] {
        const auto saved = m_saved.find(path);
        return saved != m_saved.end() && stampOf(path) == saved->second.file &&
               (backup.empty() || stampOf(backup) == saved->second.backup);
    };
    {
        std::lock_guard<std::mutex> lock(m_write_mu);
        if (!untouched()) return false;
    }
    rapidjson::Document doc;
    {
        std::lock_guard<std::recursive_mutex> lock(m_dom_mu);
        toDom(doc);
    }
    std::string text;
    if (!renderText(doc, false, text)) return false;
    std::lock_guard<std::mutex> lock(m_write_mu);
    return untouched() && holdsExactly(path, text) && (backup.empty() || holdsExactly(backup, text));
}

void SerializeInterface::noteBackup(const std::string& path, const std::string& backup) {
    std::lock_guard<std::mutex> lock(m_write_mu);
    m_saved[path].backup = stampOf(backup);
}

int SerializeInterface::saveToFile(const char* path) { return saveCompact(path ? path : "", false); }

int SerializeInterface::saveChangesToFile(const char* path) { return saveCompact(path ? path : "", true); }

int SerializeInterface::saveCompact(const std::string& file, bool keepUnchanged) {
    const std::string backup = m_backup ? projectBackupPath(file) : std::string();
    if (keepUnchanged && alreadySaved(file, backup)) {
        setSaveFailure({});
        return 0;
    }
    if (m_backup) {
        // A failed copy is reported by the copy itself; the save goes on.
        if (backup.empty()) {
            fsdetail::logWarning("No backup copy of " + file + ": the settings name no project inside the home");
        } else if (FileOperation::copyFile(file, backup, false) == 0) {
            if (m_private_file) ::chmod(backup.c_str(), 0600);
            noteBackup(file, backup);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const int rc = writeDocument(file, false);
    if (rc == 0) syncFileSystems();
    return rc;
}

int SerializeInterface::saveToFile() {
    const std::string file = getPath();
    if (file.empty()) return 0;
    if (m_backup) {
        const std::string backup = homeBackupPath(file);
        if (FileOperation::copyFile(file, backup, false) == 0 && m_private_file) ::chmod(backup.c_str(), 0600);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return writeDocument(file, true);
}

}  // namespace rc::control
