#pragma once
// The file transfers of a cloud connector: uploads and downloads over the
// object store or FTP, the server's answers to the cloud tasks, and the
// server's file requests (pack, send, reply). Owned by CloudHandler; replies
// through its CloudSession, reports refused requests through its
// CloudPublisher.
//
// Threads: the message thread ("cloud_msg", CloudRouter) runs the answers
// and the file requests; the task thread ("cloud_task") runs getObject and putObject
// for the cloud tasks. Every transfer blocks its calling thread until it
// ends: a file request holds up the other messages of its connector (the
// other connector goes on).
//
// Locks: the two connectors' archives are packed, sent and removed under one
// lock of this file's own, taken before cloud::connectorsMutex(); the object
// store's parameters (GlobalValue::oss_server_para and the recover key) are
// copied or changed under GlobalValue::oss_server_para_mutex and never held
// across a transfer.
#include <string>
#include <vector>

#include "control/channels/cloud/CloudContext.h"
#include "control/task/cloud/CloudTaskLinks.h"

namespace rc::control {

class CloudSession;
class CloudPublisher;

class CloudTransfers {
public:
    // Keeps references to all three.
    CloudTransfers(const CloudSettings& settings, CloudSession& session, CloudPublisher& publisher);

    // ---- for the cloud tasks (task thread) ----
    // Over ObjectStoreClient with the account of `para`; a failed download
    // leaves no file. putObject takes the connection settings' route:
    // "proprietary" true sends the file by FTP (`key` as the remote path).
    TransferOutcome getObject(const OSS_Server_Para& para, const std::string& path);
    TransferOutcome putObject(const OSS_Server_Para& para, const std::string& key, const std::string& path);

    // ---- transfers (the calling thread; block until the transfer ends) ----
    // The file as the object `objectKey` of the announced bucket, with the
    // announced account (a copy taken at the start); the store's error
    // message (empty on success) goes to standard output. true when stored.
    bool ossUploadFile(const std::string& localPath, const std::string& objectKey);
    // The file to `remotePath` below the FTP login folder with the account
    // of the connection settings; missing folders are made. true when stored.
    bool ftpUploadFile(const std::string& localPath, const std::string& remotePath);
    // Kind "software": the announced package into
    // <home>/update/version_update/v<version>.update; kind "project": the
    // archive to recover into <home>/update/project_update/<project>.tar.gz.
    // The folder must exist; the file appears only once whole (a failure
    // leaves what was there). A software package that arrived replaces the
    // earlier ones of the same naming in its folder (logged); other staged
    // files stay. Any other kind, a version or project that is
    // no plain name, or a recover key naming no project: false, no request.
    bool ossServerDownload(const std::string& kind);
    // The connection settings' route: FTP when "proprietary", else the store.
    bool uploadFile(const std::string& localPath, const std::string& remotePath);

    // ---- the server's answers to the cloud tasks (message thread) ----
    // Each logs user messages ("[message]...") and records for the user
    // interface ("[cloud]{...}") on the process log; none replies. A payload
    // that is no JSON object counts as one without keys; a key of another
    // type than expected counts as absent.
    // Update check: takes the storage keys and "version"; "force" true
    // downloads the package at once, otherwise "update" is stored in the
    // connection settings with the version (file saved). A version longer
    // than cloud::kVersionMax refuses the whole message (logged).
    void availableUpdate(const std::string& payload);
    // Takes the project store keys and downloads the archive to recover at
    // the next start.
    void recoverProjectFile(const std::string& payload);
    void showProjectList(const std::string& payload);
    void showBackupProjectSuccess(const std::string& payload);

    // ---- the server's file requests (message thread) ----
    // Each packs below the home with tar (an argument vector, no shell),
    // uploads by uploadFile and replies on its reply topic (CloudRequests.h)
    // with "success" = the upload's result. Names from the request must be
    // cloud::messageName. Nothing is uploaded when there is nothing to send:
    // a missing project, log or file is a failure (or an error report), never
    // an empty archive.
    // The logs of one day ({"year","month","day","id"}), the process log's
    // archives and numbered files of that day after them: error 200 when the
    // EtherCAT log or every file of the day's process log is missing.
    void uploadLog(const std::string& payload);
    // One project ({"name"}, empty: the current project).
    void uploadProject(const std::string& payload);
    // A backup ({"project_name"}): error 300 when it is no project folder.
    void requireBackupProject(const std::string& payload);
    // A file of the logs folder ({"name","id"}), or with no name a new
    // archive of the diagnosis folder, which stays there, with the newest
    // of the earlier ones up to cloud::kDiagnosisArchivesKept in all (the
    // older ones of the connector's own naming go).
    void requireDiagnosisLog(const std::string& payload);
    // Every project but the template, in name order ({"id"}).
    void responseProjectList(const std::string& payload);
    // The logs folder's "diagnosis_" entries with their change times ({"id"}).
    void responseDiagnosisLogList(const std::string& payload);

    // The CA file that verifies the transfer servers' certificates: the
    // environment's BRIX_CLOUD_CA_FILE, or empty for the system trust store.
    static std::string transferCaFile();
    static constexpr const char* kCaFileVariable = "BRIX_CLOUD_CA_FILE";

private:
    // A reply of the file requests, built by the caller; published under no
    // lock of the connectors.
    void publishReply(const char* suffix, const std::string& payload);
    // One archive of `members` (below `folder`) at `archive`: true when tar
    // made it. The archive is removed when tar failed.
    static bool packArchive(const std::string& archive, const std::string& folder,
                            const std::vector<std::string>& members, bool compress);
    // uploadProject and requireBackupProject past their name checks.
    bool packAndUploadProject(const std::string& name, const std::string& archive, const std::string& remoteDir);

    const CloudSettings& settings_;
    CloudSession& session_;
    CloudPublisher& publisher_;
};

}  // namespace rc::control
