// Where a request's path may lead: a home and a media root of the test's
// own, a folder beside them with a secret, and links out of both. Every case
// names what it tries and where it must end up; the removable-media roots
// come from the system settings as the file gives them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FsTestSupport.h"
#include "control/filesystem/RequestPaths.h"

namespace rc::control {
namespace {

using Kind = RequestPaths::Kind;

// Runs request paths through RequestPaths::confine against real folders and links on disk. SetUp
// adds to the home of the base fixture a second temporary folder that holds a medium and a secret,
// and places links that lead from the home and the medium to places outside them. useMediaRoots
// writes the settings file and loads it into the shared system setting, from which the permitted
// media roots are taken, so it has to run before a path is checked. TearDown loads settings
// without the list again, because that shared object outlives the test.
class RequestPathsTest : public fstest::HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
        media = outside.file("media");
        ASSERT_EQ(::mkdir(media.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((media + "/usb").c_str(), 0755), 0);
        ASSERT_TRUE(brix::test::writeText(outside.file("secret/key"), "secret"));
        ASSERT_EQ(::mkdir(file("run").c_str(), 0755), 0);
        // The four links cover different ways out: a folder link in the home, a link straight onto
        // a file, a folder link on the medium, and a link whose target was not created. The last
        // cannot be resolved to an existing file, so it must be refused without relying on one.
        ASSERT_EQ(::symlink(outside.file("secret").c_str(), file("run/out").c_str()), 0);
        ASSERT_EQ(::symlink(outside.file("secret/key").c_str(), file("run/key.tar").c_str()), 0);
        ASSERT_EQ(::symlink(outside.file("secret").c_str(), (media + "/usb/out").c_str()), 0);
        ASSERT_EQ(::symlink(outside.file("nothing").c_str(), file("run/dangling.tar").c_str()), 0);
        useMediaRoots("[\"" + media + "\"]");
    }
    void TearDown() override {
        useMediaRoots("");
        HomeTest::TearDown();
    }
    // The system settings with "media_roots" set to `list` (absent when empty).
    void useMediaRoots(const std::string& list) {
        std::string json = fstest::systemJson("P");
        // Inserts before the last character, which must be the closing brace: {"a":1} becomes
        // {"a":1,"media_roots":[...]}. The leading comma needs at least one member already there,
        // and a trailing newline in the text would put the insertion behind the brace.
        if (!list.empty()) json.insert(json.size() - 1, ",\"media_roots\":" + list);
        ASSERT_TRUE(brix::test::writeText(file("util/system.json"), json));
        // Writing the file alone changes nothing for the checks; the shared setting has to read it
        // again.
        FileSystem::getInstance()->getSystemSetting()->readFromFile(file("util/system.json").c_str());
    }

    brix::test::TempDir outside{"requestpaths-out"};
    std::string media;
};

TEST_F(RequestPathsTest, EachKindAdmitsItsPlacesOnly) {
    struct Case {
        const char* what;
        std::string path;
        Kind kind;
        std::string admittedAs;  // empty: refused
    };
    const std::string h = home;
    // Three rules show in the table: kInHome wants a place strictly below the home, kHomeOrInside
    // also takes the home itself, and kArchive takes places below the home or below a media root
    // but not those roots. A '..' piece is refused even where it would stay inside. The case that
    // climbs out of the home relies on both temporary folders having the same parent. The NUL case
    // passes its length, 19, because the text would otherwise end at the NUL and become the
    // permitted /run/a.tar.
    const Case cases[] = {
        {"a file of the home", h + "/run/a.tar", Kind::kInHome, h + "/run/a.tar"},
        {"doubled and trailing slashes", h + "//run//a.tar/", Kind::kInHome, h + "/run/a.tar"},
        {"a '.' piece", h + "/./run/./a.tar", Kind::kInHome, h + "/run/a.tar"},
        {"the home itself", h, Kind::kHomeOrInside, h},
        {"the home itself with a slash", h + "/", Kind::kHomeOrInside, h},
        {"the home itself, not strictly inside", h, Kind::kInHome, ""},
        {"the home itself as an archive", h, Kind::kArchive, ""},
        {"an archive in the home", h + "/run/a.tar", Kind::kArchive, h + "/run/a.tar"},
        {"an archive on the medium", media + "/usb/a.tar", Kind::kArchive, media + "/usb/a.tar"},
        {"the medium's root", media, Kind::kArchive, ""},
        {"the medium for a folder", media + "/usb", Kind::kHomeOrInside, ""},
        {"the medium for a file", media + "/usb/a.tar", Kind::kInHome, ""},
        {"another folder", outside.file("secret/key"), Kind::kArchive, ""},
        {"another folder as a home path", outside.file("secret/key"), Kind::kHomeOrInside, ""},
        {"out of the home through ..", h + "/run/../../" + outside.path().substr(outside.path().rfind('/') + 1) +
                                         "/secret/key",
         Kind::kArchive, ""},
        {"a .. that stays inside", h + "/run/../run/a.tar", Kind::kInHome, ""},
        {"out of the medium through ..", media + "/usb/../../secret/key", Kind::kArchive, ""},
        {"through a linked folder of the home", h + "/run/out/key", Kind::kHomeOrInside, ""},
        {"onto a link that leads out", h + "/run/key.tar", Kind::kArchive, ""},
        {"onto a dangling link", h + "/run/dangling.tar", Kind::kArchive, ""},
        {"through a linked folder of the medium", media + "/usb/out/key", Kind::kArchive, ""},
        {"a relative path", "run/a.tar", Kind::kHomeOrInside, ""},
        {"an empty path", "", Kind::kArchive, ""},
        {"a name beginning like the home", h + "x/a.tar", Kind::kArchive, ""},
        {"a NUL byte", h + std::string("/run/a.tar\0/../../x", 19), Kind::kInHome, ""},
        {"the root folder", "/", Kind::kHomeOrInside, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A refusal must leave the output argument as it was, so it starts with a text that no
        // permitted case produces.
        std::string out = "untouched";
        EXPECT_EQ(RequestPaths::confine(c.path, c.kind, out), !c.admittedAs.empty());
        EXPECT_EQ(out, c.admittedAs.empty() ? "untouched" : c.admittedAs);
    }
}

TEST_F(RequestPathsTest, MediaRootsComeFromTheSystemSettings) {
    struct Case {
        const char* what;
        std::string list;  // "media_roots" as the file holds it; empty: absent
        std::vector<std::string> roots;
    };
    // An empty list and a value that is not a list differ: [] gives no roots at all, while a plain
    // string falls back to /media. In the last row "//" and "/." are dropped like "/", and the
    // number 3 is dropped without spoiling the valid entry after it.
    const Case cases[] = {
        {"absent: the default", "", {"/media"}},
        {"one root", "[\"/mnt/usb\"]", {"/mnt/usb"}},
        {"two roots", "[\"/mnt/usb\",\"/media\"]", {"/mnt/usb", "/media"}},
        {"an empty list: none", "[]", {}},
        {"no list: the default", "\"/mnt/usb\"", {"/media"}},
        {"unusable entries left out", "[\"/\",\"//\",\"/.\",\"relative\",\"\",\"/a/../b\",3,\"/mnt/ok\"]", {"/mnt/ok"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        useMediaRoots(c.list);
        EXPECT_EQ(RequestPaths::mediaRoots(), c.roots);
    }
    // Nothing from this list reaches a path but what lies below a root.
    useMediaRoots("[\"/\"]");
    // With "/" as the only entry the list ends up empty. Were it kept as a root, every absolute
    // path would lie below it, this one included.
    std::string out;
    EXPECT_FALSE(RequestPaths::confine(outside.file("secret/key"), Kind::kArchive, out));
    // A root the file names but the machine lacks admits nothing.
    useMediaRoots("[\"" + outside.file("not-mounted") + "\"]");
    EXPECT_FALSE(RequestPaths::confine(outside.file("not-mounted/a.tar"), Kind::kArchive, out));
}

TEST_F(RequestPathsTest, TheListIsWrittenBackOnlyWhenTheFileHadIt) {
    auto system = FileSystem::getInstance()->getSystemSetting();
    useMediaRoots("");
    ASSERT_EQ(system->saveToFile(file("util/system.json").c_str()), 0);
    // The default root is in effect at this point, yet saving must not turn it into an explicit
    // entry of the file.
    EXPECT_EQ(brix::test::readText(file("util/system.json")).find("media_roots"), std::string::npos);
    useMediaRoots("[\"/mnt/usb\"]");
    ASSERT_EQ(system->saveToFile(file("util/system.json").c_str()), 0);
    // A fresh object holds nothing from the earlier load, so the root it reports can only have
    // come from the saved file.
    SystemSetting reread;
    reread.readFromFile(file("util/system.json").c_str());
    EXPECT_EQ(reread.getMediaRoots(), std::vector<std::string>{"/mnt/usb"});
}

}  // namespace
}  // namespace rc::control
