/*
 * Decides whether a path under the home belongs to the controller, from the path's text and from
 * link lookups on disk. The path is cut into its components below the home, and a fixed chain of
 * tests on them, led by the first component, picks the kind. This is done for the path as given
 * and again for its link-resolved form against the resolved home, and the higher kind wins. The
 * folder and log lists feed the same chain, so adding a name to one of them changes verdicts.
 */
#include "control/filesystem/OwnDocuments.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "control/filesystem/AccountManagement.h"
#include "control/filesystem/Path_Recorder.h"
#include "control/filesystem/ProjectProgram.h"
#include "control/filesystem/UpdateParam.h"
#include "control/filesystem/WifiConfig.h"

namespace rc::control {

namespace {

// The start-up's records at the top of the home.
const char* const kHomeRecords[] = {"pre_init.json", OwnDocuments::kLockFile, ".info", ".simulation"};

// The documents that hold passwords or keys; a name that starts with one of
// these is that document or one of its backups and temporary copies.
const char* const kCredentials[] = {AccountManagement::kFileName,     AccountManagement::kFallbackFileName,
                                    UpdateParam::kFirstVersionFileName, UpdateParam::kFileName,
                                    UpdateParam::kSecondFileName,       WifiConfig::kFileName};

// Empty and "." parts are dropped, so "util//./a.json" gives {util, a.json} and a trailing slash
// adds nothing.
std::vector<std::string> components(const std::string& rel) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= rel.size()) {
        std::size_t end = rel.find('/', start);
        if (end == std::string::npos) end = rel.size();
        const std::string part = rel.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

// The components of `path` below `root`; false when it is not below it.
bool below(const std::string& root, const std::string& path, std::vector<std::string>& parts) {
    std::string r = root;
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    if (r.empty() || path.compare(0, r.size(), r) != 0) return false;
    // The match must end at a component border: root /h/rc takes /h/rc/util but not /h/rc2/util.
    // Root "/" is exempt because its own slash is that border.
    if (path.size() > r.size() && path[r.size()] != '/' && r != "/") return false;
    parts = components(path.substr(r.size()));
    return true;
}

std::string realPath(const std::string& path) {
    std::string out;
    // Given a null buffer, realpath allocates the result with malloc, so it is copied and freed
    // here. A failure leaves `out` empty, which the callers test for.
    if (char* r = ::realpath(path.c_str(), nullptr)) {
        out = r;
        std::free(r);
    }
    return out;
}

// `path` with the links of its existing part followed; the part that does
// not exist yet is appended as it is.
std::string resolved(const std::string& path) {
    std::string head = path;
    std::string tail;
    while (!head.empty()) {
        struct stat st {};
        // Components move from `head` to `tail` until `head` exists. With /h/util a link to /d/u
        // and nothing below it yet, /h/util/new/x.json shrinks to head /h/util and tail
        // new/x.json, which gives /d/u/new/x.json.
        if (::lstat(head.c_str(), &st) == 0) {
            const std::string real = realPath(head);
            if (real.empty()) return path;
            return tail.empty() ? real : real + "/" + tail;
        }
        const std::size_t slash = head.rfind('/');
        if (slash == std::string::npos) break;
        const std::string last = head.substr(slash + 1);
        tail = tail.empty() ? last : last + "/" + tail;
        head.erase(slash);
    }
    return path;
}

bool listed(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

OwnDocuments::Kind kindOf(const std::vector<std::string>& parts) {
    using Kind = OwnDocuments::Kind;
    if (parts.empty()) return Kind::kDocument;  // the home itself
    const std::string& top = parts.front();
    // Must come before the documentFolders test: that list holds the project folder too, and would
    // claim the program-file folders as documents.
    if (top == OwnDocuments::kProjectFolder) {
        // project/<name>/<program-file folder>/... is the programs'.
        if (parts.size() >= 3 && listed(OwnDocuments::projectFileFolders(), parts[2])) return Kind::kNone;
        return Kind::kDocument;
    }
    if (listed(OwnDocuments::documentFolders(), top) || top == OwnDocuments::kUpdateFolder) {
        // The last component is compared, so a credential's name counts at any depth of these
        // folders.
        const std::string& name = parts.back();
        for (const char* secret : kCredentials) {
            if (name.compare(0, std::char_traits<char>::length(secret), secret) == 0) return Kind::kCredential;
        }
        return Kind::kDocument;
    }
    if (top == OwnDocuments::kLogsFolder) {
        if (parts.size() == 1) return Kind::kDocument;
        const std::string& entry = parts[1];
        if (entry == OwnDocuments::kDiagnosisFolder || entry == OwnDocuments::kEcMasterFolder) return Kind::kDocument;
        // The name starts count directly in the logs folder: logs/process_logger_x is a document,
        // while the same name one folder deeper falls through to kNone.
        if (parts.size() == 2) {
            for (const std::string& log : OwnDocuments::runningLogs()) {
                if (entry.compare(0, log.size(), log) == 0) return Kind::kDocument;
            }
        }
        return Kind::kNone;
    }
    if (parts.size() == 1) {
        for (const char* record : kHomeRecords) {
            if (top == record) return Kind::kDocument;
        }
    }
    return Kind::kNone;
}

}  // namespace

const std::vector<std::string>& OwnDocuments::documentFolders() {
    // Built once on the first call and kept until the process ends, so the returned reference
    // stays valid for callers.
    static const std::vector<std::string> folders = {"util",   "util_2",   "util_3", kProjectFolder,
                                                     "backup", "topology", "safety_template"};
    return folders;
}

const std::vector<std::string>& OwnDocuments::projectFileFolders() {
    static const std::vector<std::string> folders = {ProjectProgram::kProgramFolder, ProjectProgram::kPluginFolder,
                                                     Path_Recorder::kReplayFolder};
    return folders;
}

const std::vector<std::string>& OwnDocuments::runningLogs() {
    static const std::vector<std::string> logs = {kProcessLog, kEtherCatLog, kUserInterfaceLog, kDiagnosisArchive,
                                                  kDiagnosisPartial};
    return logs;
}

OwnDocuments::Kind OwnDocuments::of(const std::string& home, const std::string& path) {
    Kind kind = Kind::kNone;
    std::vector<std::string> parts;
    // std::max relies on the enumerators being declared from least to most strict; reordering Kind
    // would change which verdict wins.
    if (below(home, path, parts)) kind = std::max(kind, kindOf(parts));
    const std::string realHome = realPath(home);
    if (!realHome.empty() && below(realHome, resolved(path), parts)) kind = std::max(kind, kindOf(parts));
    return kind;
}

}  // namespace rc::control
