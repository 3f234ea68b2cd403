// The cloud link's settings document: its reading rules member by member,
// the written order, and the private file that holds the broker password.
#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/stat.h>

#include <string>

#include "FsTestSupport.h"
#include "TempDir.h"
#include "control/filesystem/UpdateParam.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using rc::control::UpdateParam;

// A document whose every member differs from the defaults.
constexpr const char* kFull =
    R"({"update":true,"version":"v9","mqtt_address":"tcp://b:1","mqtt_clientid":"c","mqtt_username":"u",)"
    R"("mqtt_pwd":"p","mqtt_connect":false,"ftp_address":"f","ftp_username":"fu","ftp_pwd":"fp",)"
    R"("proprietary":true,"update_cycle":true,"cloud_private":true})";

// Each call parses into a new DOM but reads into the caller's doc, so two calls on one doc show
// what the second text overwrites and what survives from the first.
void read(UpdateParam& doc, const std::string& text) {
    rapidjson::Document d;
    d.Parse(text.c_str());
    doc.fromDom(d);
}

std::string written(UpdateParam& doc) {
    rapidjson::Document d;
    doc.toDom(d);
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> w(out);
    d.Accept(w);
    return out.GetString();
}

TEST(UpdateParamTest, ReadingRulesPerMember) {
    struct Case {
        const char* what;
        const char* second;  // read after kFull
        const char* expected;
    };
    // The rules differ by member. An absent "update" keeps the true from kFull, while
    // "update":"true" is present with the wrong type and turns it false. The MQTT texts stay
    // unless a JSON string replaces them; the FTP texts and the last three switches fall back to
    // "" and false when absent.
    const Case cases[] = {
        {"empty object: MQTT kept, FTP emptied, switches off", "{}",
         R"({"update":true,"version":"v9","mqtt_address":"tcp://b:1","mqtt_clientid":"c","mqtt_username":"u",)"
         R"("mqtt_pwd":"p","mqtt_connect":false,"ftp_address":"","ftp_username":"","ftp_pwd":"",)"
         R"("proprietary":false,"update_cycle":false,"cloud_private":false})"},
        {"a string true is no true", R"({"mqtt_connect":"true","update":"true","proprietary":1})",
         R"({"update":false,"version":"v9","mqtt_address":"tcp://b:1","mqtt_clientid":"c","mqtt_username":"u",)"
         R"("mqtt_pwd":"p","mqtt_connect":false,"ftp_address":"","ftp_username":"","ftp_pwd":"",)"
         R"("proprietary":false,"update_cycle":false,"cloud_private":false})"},
        {"second file's MQTT members win", R"({"mqtt_address":"tcp://n:2","mqtt_pwd":"q","mqtt_connect":true})",
         R"({"update":true,"version":"v9","mqtt_address":"tcp://n:2","mqtt_clientid":"c","mqtt_username":"u",)"
         R"("mqtt_pwd":"q","mqtt_connect":true,"ftp_address":"","ftp_username":"","ftp_pwd":"",)"
         R"("proprietary":false,"update_cycle":false,"cloud_private":false})"},
        {"a text of another type is as absent", R"({"mqtt_address":5,"ftp_address":5})",
         R"({"update":true,"version":"v9","mqtt_address":"tcp://b:1","mqtt_clientid":"c","mqtt_username":"u",)"
         R"("mqtt_pwd":"p","mqtt_connect":false,"ftp_address":"","ftp_username":"","ftp_pwd":"",)"
         R"("proprietary":false,"update_cycle":false,"cloud_private":false})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new document per case, so that what one case read cannot survive into the next.
        UpdateParam doc;
        read(doc, kFull);
        EXPECT_EQ(written(doc), kFull);  // all 13 members, in their order
        read(doc, c.second);
        EXPECT_EQ(written(doc), c.expected);
    }
}

TEST(UpdateParamTest, DefaultsAndTheConnectorsCopy) {
    UpdateParam doc;
    // mqtt_connect is the one switch that starts out true. kFull holds false for it, so the read
    // below has to change it.
    EXPECT_EQ(written(doc),
              R"({"update":false,"version":"","mqtt_address":"","mqtt_clientid":"","mqtt_username":"",)"
              R"("mqtt_pwd":"","mqtt_connect":true,"ftp_address":"","ftp_username":"","ftp_pwd":"",)"
              R"("proprietary":false,"update_cycle":false,"cloud_private":false})");
    read(doc, kFull);
    const UpdateParam::Mqtt m = doc.mqtt();
    EXPECT_EQ(m.address, "tcp://b:1");
    EXPECT_EQ(m.username, "u");
    EXPECT_EQ(m.password, "p");
    // The default here is true, so a connect flag that the read or mqtt() failed to carry over
    // would show.
    EXPECT_FALSE(m.connect);
}

TEST(UpdateParamTest, SavedFileIsTheOwnersOnly) {
    brix::test::TempDir dir("updateparam");
    const std::string path = dir.file("cloudMqttV2.json");
    UpdateParam doc;
    doc.setMqttAccount("user", "broker-secret");
    ASSERT_EQ(doc.saveToFile(path.c_str()), 0);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // st_mode also carries the file type: a regular file reads as 0100600, and the mask leaves
    // 0600. Under a umask of 022 a file created with the usual 0666 would end up as 0644 and fail
    // here.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A file an installer left readable by others is made private on reading.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    // A separate object, so the password checked at the end can come from the file alone and not
    // from setMqttAccount.
    UpdateParam reread;
    reread.readFromFile(path.c_str());
    // st is a snapshot from before the chmod, so the mode has to be fetched again after the read.
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(reread.mqtt().password, "broker-secret");
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
