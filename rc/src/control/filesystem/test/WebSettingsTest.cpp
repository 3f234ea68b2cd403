// The browser servers' settings in the system settings document: defaults
// when absent, each key on its own, bad kinds and ports outside 1..65535
// refused, written back only when the file had them.
#include <gtest/gtest.h>

#include <string>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "control/filesystem/WebSettings.h"

namespace rc::control {
namespace {

// A parse failure is recorded without stopping, and the text is printed with it, so a typo in a
// test's JSON shows up as such and not only as a wrong result of read(). The document is handed
// back by move, since rapidjson documents cannot be copied.
rapidjson::Document doc(const char* text) {
    rapidjson::Document d;
    d.Parse(text);
    EXPECT_FALSE(d.HasParseError()) << text;
    return d;
}

TEST(WebSettingsTest, KeysReadOnTheirOwnAndBadOnesFailTheLoad) {
    struct Case {
        const char* json;
        bool ok;
        int port, second, app;
        std::size_t origins;
        // Rows that leave this column off expect the default upload port, so they also check that
        // reading other keys does not disturb it.
        int upload = 7020;
    };
    const Case cases[] = {
        {R"({})", true, 7000, 7001, 7030, 0},
        {R"({"web":{}})", true, 7000, 7001, 7030, 0},
        {R"({"web":{"port":17000}})", true, 17000, 7001, 7030, 0},
        {R"({"web":{"second_port":1,"app_port":65535}})", true, 7000, 1, 65535, 0},
        {R"({"web":{"allowed_origins":["http://a","https://b:9"]}})", true, 7000, 7001, 7030, 2},
        {R"({"web":{"port":0}})", false, 7000, 7001, 7030, 0},
        {R"({"web":{"port":65536}})", false, 7000, 7001, 7030, 0},
        {R"({"web":{"app_port":"7030"}})", false, 7000, 7001, 7030, 0},
        {R"({"web":{"allowed_origins":"http://a"}})", false, 7000, 7001, 7030, 0},
        {R"({"web":{"allowed_origins":["http://a",3]}})", false, 7000, 7001, 7030, 0},
        {R"({"web":[]})", false, 7000, 7001, 7030, 0},
        {R"({"web":{"upload_port":17020}})", true, 7000, 7001, 7030, 0, 17020},
        {R"({"web":{"upload_port":0}})", false, 7000, 7001, 7030, 0, 7020},
    };
    for (const Case& c : cases) {
        // A new object for each row, so no value read by an earlier row can pass for a default.
        WebSettings s;
        EXPECT_EQ(s.read(doc(c.json)), c.ok) << c.json;
        EXPECT_EQ(s.port, c.port) << c.json;
        EXPECT_EQ(s.second_port, c.second) << c.json;
        EXPECT_EQ(s.app_port, c.app) << c.json;
        EXPECT_EQ(s.allowed_origins.size(), c.origins) << c.json;
        EXPECT_EQ(s.upload_port, c.upload) << c.json;
    }
}

// Starts from an empty object, so whatever appears in the text was put there by write().
std::string written(const WebSettings& s) {
    rapidjson::Document d;
    d.SetObject();
    s.write(d);
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> w(out);
    d.Accept(w);
    return out.GetString();
}

TEST(WebSettingsTest, WrittenBackOnlyWhenTheFileHadThem) {
    WebSettings absent;
    ASSERT_TRUE(absent.read(doc(R"({})")));
    EXPECT_EQ(written(absent), "{}");
    WebSettings present;
    ASSERT_TRUE(present.read(doc(R"({"web":{"port":8000,"allowed_origins":["http://panel"]}})")));
    // The whole text is compared, which fixes the order of the keys too. Only port and origins
    // were in the input; 7001 and 7030 are defaults filled in because the section was present. The
    // upload port stayed at 7020 and is therefore left out.
    EXPECT_EQ(written(present),
              R"({"web":{"port":8000,"second_port":7001,"app_port":7030,"allowed_origins":["http://panel"]}})");
    // The upload port is written only where it is not the default.
    WebSettings upload;
    ASSERT_TRUE(upload.read(doc(R"({"web":{"upload_port":9020}})")));
    // An empty origin list is still written as [], unlike the upload port, which disappears at its
    // default.
    EXPECT_EQ(written(upload),
              R"({"web":{"port":7000,"second_port":7001,"app_port":7030,"upload_port":9020,"allowed_origins":[]}})");
}

}  // namespace
}  // namespace rc::control
