#pragma once
// The controller's own stored files inside its home: what it reads at the
// next start (robot and cell configuration, the projects' documents,
// accounts and credentials, its start-up records and update packages) and so
// what nothing that only borrows the home (a robot program) may change.
//   - the document folders (see documentFolders) as wholes, and the update
//     packages' folder; of the project folder, every project's documents,
//     which is everything of a project but its program-file folders (see
//     projectFileFolders), where programs, plug-ins and tracks are kept;
//   - the start-up's records at the top of the home: pre_init.json, the
//     home's lock file, .info and the simulation marker;
//   - the running logs in the home's logs folder (see runningLogs), the
//     diagnosis and EtherCAT master folders in it, and the folder itself:
//     the record of what happened, which a program that rewrote or removed
//     it would destroy. The rest of the logs folder is the programs';
//   - the credentials among them (accounts, the cloud links' and Wi-Fi
//     settings, with their backups and temporary copies), which are kept
//     from being read as well.
// Stateless; any thread.
#include <cstdint>
#include <string>
#include <vector>

namespace rc::control {

class OwnDocuments {
public:
    OwnDocuments() = delete;

    enum class Kind {
        kNone,        // not the controller's
        kDocument,    // the controller's: read, never changed by others
        kCredential,  // the controller's and secret: neither read nor changed by others
    };

    // `path`: an absolute path below `home` (both as given, not resolved).
    // The path is judged by its name as given and by what its links lead
    // to, and the stricter answer holds: a link anywhere in the home that
    // leads to a document is that document, and a document folder that is
    // itself a link still holds documents. A folder holding documents (a
    // project's, the home's document folders) counts as a document, since
    // renaming or removing it takes them along.
    static Kind of(const std::string& home, const std::string& path);

    // The folders of the home that hold the controller's documents, project
    // folder included.
    static const std::vector<std::string>& documentFolders();
    // The folders of every project where the program editor, the plug-ins
    // and the track recorder keep files of any kind.
    static const std::vector<std::string>& projectFileFolders();
    // The name starts of the files the controller logs to at the top of the
    // logs folder: the process log, the EtherCAT log and the user
    // interface's log (each <start><date>[_n]), and the diagnosis archives
    // with their temporary copies.
    static const std::vector<std::string>& runningLogs();

    // What the home's file system keeps free for these files (the logs
    // and documents go on being written there): an unpack or an upload
    // that would leave less is refused.
    static constexpr std::uint64_t kKeepFreeBytes = std::uint64_t{64} << 20;
    static constexpr const char* kProjectFolder = "project";
    static constexpr const char* kUpdateFolder = "update";
    static constexpr const char* kLockFile = ".brixcore.lock";
    static constexpr const char* kLogsFolder = "logs";
    // Of the logs folder: the diagnosis recorder's rotating files and the
    // EtherCAT master's own logs.
    static constexpr const char* kDiagnosisFolder = "diagnosis";
    static constexpr const char* kEcMasterFolder = "ecmaster";
    static constexpr const char* kProcessLog = "process_logger";
    static constexpr const char* kEtherCatLog = "ec_logger";
    static constexpr const char* kUserInterfaceLog = "ui_logger";
    static constexpr const char* kDiagnosisArchive = "diagnosis_";
    static constexpr const char* kDiagnosisPartial = ".diagnosis_";
    // The reason a program is refused one of these files.
    static constexpr const char* kRefusal = "the controller's own document";
};

}  // namespace rc::control
