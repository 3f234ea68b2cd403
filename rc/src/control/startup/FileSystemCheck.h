#pragma once
// Start-up repairs of the home directory: every file and folder the
// controller works with is created with its default when it is missing, and
// the temporary files of saves cut short by a kill are removed. Only that is
// repaired; whatever else exists is never opened or rewritten. Runs on the
// main thread during start-up.
#include <functional>
#include <string>

namespace rc::control {

class FileSystemCheck {
public:
    using ContentProvider = std::function<std::string()>;

    // Paths come from FileSystem (home directory, util folder of the
    // controller generation).
    FileSystemCheck() = default;

    // 0 when something exists at path or it was created; otherwise the code
    // of the raised file error (1/2821 file, 1/2818 folder). A folder is
    // created one level deep; a file gets the provider's text (empty text
    // without provider).
    int checkAndCreate(const std::string& path, bool isFile, const ContentProvider& content);

    // Removes what saves killed half-way left behind (see
    // removeSaveLeftovers), then creates the 25 default files and folders;
    // always 0.
    int check();
    // Temporary files of saves that a kill during the save left beside
    // their file: of documents in the home directory and its document
    // folders, of any file in the program, plug-in and replay folders of
    // every project. Runs before any document is read; returns the number removed.
    int removeSaveLeftovers();
    // Controller generation and util folder from <home>/pre_init.json
    // (creating it with {"controller_type":1} when missing).
    void checkControllerType();
    // safety_2.json from the project template and an empty event-rule file
    // for the project. These three steps take names from documents: a name
    // that is not a folder of its own (see DocumentFolders) writes nothing
    // and raises the file error of a missing folder (1/2821).
    void checkSafety2File(const std::string& project);
    void checkAdaptiveFrictionParamFile(const std::string& configName);
    void checkEventPop(const std::string& project);

    std::string cloudMqttContent();
    std::string cloudVarListContent();
    std::string sensorConfigContent();
    std::string tnv3SafetyContent();
    std::string tnv5SafetyContent();
    std::string tnv10SafetyContent();
    std::string tnv14SafetyContent();
    std::string tnv20SafetyContent();
    std::string tnv3Safety2Content();
    std::string tnv5Safety2Content();
    std::string tnv10Safety2Content();
    std::string tnv14Safety2Content();
    std::string tnv20Safety2Content();
    std::string preInit();
    std::string eventsActions();
    std::string adaptiveFrictionParamContent();
    std::string createEventPop();

    // Installation settings for the default cloud-broker account written into
    // a new cloudMqtt.json (the file is created readable by the owner only).
    static void setCloudBrokerDefaults(const std::string& address, const std::string& password);
    static std::string cloudBrokerAddress();

private:
    static std::string home();
    static std::string util();
};

}  // namespace rc::control
