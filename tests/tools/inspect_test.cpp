// korvtool inspect, run as the user runs it: the JSON documents, the number
// format, failures on standard error, usage.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/resource_files.h"
#include "tests/support/scratch_data_dir.h"

namespace {

// The exit code (or -1 when the tool did not exit normally) and everything one run wrote to
// standard output and standard error.
struct ToolRun {
    int status;
    std::string out, err;
};

// Reads a whole file in binary mode; a file that cannot be opened gives an empty string.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Inspect : public ::testing::Test {
protected:
    // Runs korvtool with `args` from outside the data directory (-C points at it).
    ToolRun korvtool(const std::string& args) {
        const std::string tool = std::string(KORV_BIN_DIR) + "/korvtool";
        const std::string out = dir.path() + "/out.txt", err = dir.path() + "/err.txt";
        // Running from / means no path can resolve against the test's working directory; both
        // streams go to files in the scratch directory and are read back once the shell returns.
        const std::string command = "cd / && '" + tool + "' " + args + " >'" + out + "' 2>'" + err + "'";
        int raw = std::system(command.c_str());
        // WIFEXITED is false when a signal ended the tool, and that shows up as status -1.
        return ToolRun{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
    }
    ToolRun inspect(const std::string& kind, const std::string& name) {
        // The name is single-quoted, so spaces and double quotes reach the tool as one argument.
        return korvtool("inspect " + kind + " '" + name + "' -C '" + dir.path() + "'");
    }

    ScratchDataDir dir;
};

TEST_F(Inspect, Texture) {
    dir.write("pic.bmp", bmp_picture(3, 5, 10, 20, 30));
    ToolRun r = inspect("texture", "pic.bmp");
    EXPECT_EQ(r.status, 0) << r.err;
    // The 3 x 5 picture is widened to powers of two, 4 x 8, and halving its larger side from 8
    // down to 1 gives the four levels.
    EXPECT_EQ(r.out, "{\"width\": 4, \"height\": 8, \"levels\": 4, \"format\": \"X8R8G8B8\"}\n");
}

TEST_F(Inspect, Material) {
    dir.write("t.bmp", bmp_picture(1, 1, 1, 1, 1));
    dir.write("e.bmp", bmp_picture(1, 1, 1, 1, 1));
    dir.write("m.xml",
              "<m><ambient r='0.1' g='0.333333343' b='1e-45' a='3.4e38'/><diffuse r='-0'/>"
              "<specular shinyness='16777217' power='0.5'/><texture file='t.bmp'/><envmap file='e.bmp'/>"
              "<zbuffer mode='usew' test='false'/><cull mode='none'/><blend srcblend='srcalpha' "
              "dstblend='invsrcalpha'/></m>");
    ToolRun r = inspect("material", "m.xml");
    EXPECT_EQ(r.status, 0) << r.err;
    // Each value goes through a float and is printed back: 0.333333343 prints as 0.33333334, 1e-45
    // becomes the smallest float and prints as 1.4013e-45, 16777217 has no float and becomes
    // 16777216, and -0 keeps its sign. A present element's missing channels read 1, so a bare
    // <specular> gives all ones.
    EXPECT_EQ(r.out,
              "{\"emissive\": [0, 0, 0, 0], \"ambient\": [0.1, 0.33333334, 1.4013e-45, 3.4e+38], "
              "\"diffuse\": [-0, 1, 1, 1], \"specular\": [1, 1, 1, 1], \"power\": 0.5, \"shinyness\": 16777216, "
              "\"texture\": \"t.bmp\", \"envmap\": \"e.bmp\", \"lit\": true, \"zbuffer_mode\": 2, "
              "\"zbuffer_write\": false, \"cull_mode\": 1, \"srcblend\": 5, \"dstblend\": 6}\n");

    dir.write("d.xml", "<m/>");
    r = inspect("material", "d.xml");
    // An empty material shows every default; here an absent <specular> is all zero, unlike the
    // bare one above.
    EXPECT_EQ(r.out,
              "{\"emissive\": [0, 0, 0, 0], \"ambient\": [0.1, 0.1, 0.1, 1], \"diffuse\": [1, 1, 1, 1], "
              "\"specular\": [0, 0, 0, 0], \"power\": 1, \"shinyness\": 0, \"texture\": null, \"envmap\": null, "
              "\"lit\": true, \"zbuffer_mode\": 1, \"zbuffer_write\": true, \"cull_mode\": 3, \"srcblend\": 2, "
              "\"dstblend\": 1}\n");
}

TEST_F(Inspect, MeshFingerprintsTheVerticesAsLoaded) {
    dir.write("a \"quoted\" name.xml", "<m/>");
    Mesh1Writer w;
    // Two vertices, the second given by position only, then two parts sharing one material whose
    // name needs JSON escaping, the second with no indices.
    w.magic().u32(2).vertex(1, 2, 3, 0, 0, 1, 0x11223344u, 0.5f, 0.25f).vertex(2, 2, 0);
    w.u32(2).part("a \"quoted\" name.xml", {0, 1, 1}).part("a \"quoted\" name.xml", {});
    dir.write("m.mesh", w.bytes);

    // The loaded vertices: the file's, with every colour word white.
    Mesh1Writer loaded;
    loaded.vertex(1, 2, 3, 0, 0, 1, 0xFFFFFFFFu, 0.5f, 0.25f).vertex(2, 2, 0, 0, 0, -1, 0xFFFFFFFFu);
    dir.write("expected.bin", loaded.bytes);
    // The expected digest is taken over the loaded form, so the tool must hash the vertices as
    // loaded, not the file's bytes; dir.write places files under data/.
    FILE* pipe = popen(("sha256sum '" + dir.path() + "/data/expected.bin'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char hash[65] = {};
    // sha256sum prints the 64 hex digits first, and only those are read.
    ASSERT_EQ(std::fread(hash, 1, 64, pipe), 64u);
    pclose(pipe);

    ToolRun r = inspect("mesh", "m.mesh");
    EXPECT_EQ(r.status, 0) << r.err;
    // The centre is the middle of the bounding box: x runs 1 to 2 for 1.5, y is 2 throughout, z
    // runs 0 to 3 for 1.5.
    EXPECT_EQ(r.out, std::string("{\"centre\": [1.5, 2, 1.5], \"vertex_count\": 2, \"vertices_sha256\": \"") + hash +
                         "\", \"parts\": [{\"material\": \"a \\\"quoted\\\" name.xml\", \"indices\": [0, 1, 1]}, "
                         "{\"material\": \"a \\\"quoted\\\" name.xml\", \"indices\": []}]}\n");

    // No vertices and no parts: the centre is the origin and the digest is over zero bytes.
    dir.write("empty.mesh", Mesh1Writer().magic().u32(0).u32(0).bytes);
    r = inspect("mesh", "empty.mesh");
    EXPECT_EQ(r.out,
              "{\"centre\": [0, 0, 0], \"vertex_count\": 0, \"vertices_sha256\": "
              "\"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\", \"parts\": []}\n");
}

TEST_F(Inspect, Scene) {
    dir.write("e.mesh", Mesh1Writer().magic().u32(0).u32(0).bytes);
    // A light nested in an object holds an object with no mesh; the output flattens both into
    // lists and names each parent by kind and index.
    dir.write("s.xml",
              "<s><ambient g='0.5'/>"
              "<object mesh='e.mesh'><position x='1'/><pivot><scale x='2'/><position z='3'/></pivot>"
              "<light><rotation x='0.5' w='-1'/><diffuse r='0'/><object/></light></object></s>");
    ToolRun r = inspect("scene", "s.xml");
    EXPECT_EQ(r.status, 0) << r.err;
    // Missing colour attributes read 1 (ambient g alone gives [1, 0.5, 1, 1]). The pivot prints
    // row by row, with scale 2 first and the z move of 3 in the last row. Rotation x 0.5, w -1
    // comes back negated so w is 1, and is not normalised.
    EXPECT_EQ(r.out,
              "{\"ambient\": [1, 0.5, 1, 1], \"objects\": ["
              "{\"mesh\": \"e.mesh\", \"parent\": null, \"position\": [1, 0, 0], \"rotation\": [0, 0, 0, 1], "
              "\"scale\": [1, 1, 1], \"pivot\": [2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 3, 1]}, "
              "{\"mesh\": null, \"parent\": \"light 0\", \"position\": [0, 0, 0], \"rotation\": [0, 0, 0, 1], "
              "\"scale\": [1, 1, 1], \"pivot\": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]}], "
              "\"lights\": [{\"parent\": \"object 0\", \"position\": [0, 0, 0], \"rotation\": [-0.5, -0, -0, 1], "
              "\"scale\": [1, 1, 1], \"ambient\": [0.05, 0.05, 0.05, 1], "
              "\"diffuse\": [0, 1, 1, 1], \"specular\": [0, 0, 0, 1]}]}\n");
}

TEST_F(Inspect, FailuresGoToStandardErrorAsRaised) {
    struct Case {
        const char* kind;
        const char* name;
        const char* text;
    };
    // The mesh file reads, but its part's material gone.xml does not, so that failure stacks under
    // the mesh's own line.
    dir.write("bad.mesh", Mesh1Writer().magic().u32(0).u32(1).part("gone.xml", {}).bytes);
    dir.write("broken.bmp", "not a picture");
    // Each loader's message is expected exactly as raised, wording and case included, after a line
    // naming what was asked for.
    const Case cases[] = {
        {"texture", "none.png", "Failed to load none.png\nfile not found: none.png\n"},
        {"texture", "broken.bmp", "Failed to load broken.bmp\nfailed to load broken.bmp\n"},
        {"material", "none.xml", "Failed to load none.xml\nFile not found\n"},
        {"mesh", "bad.mesh", "Failed to load bad.mesh\nFailed to load gone.xml\nFile not found\n"},
        {"scene", "none.xml", "Failed to load none.xml\nFile not found\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolRun r = inspect(c.kind, c.name);
        // A load failure is status 1, and nothing at all reaches standard output.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.text);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(Inspect, Usage) {
    ToolRun help = korvtool("inspect --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: korvtool inspect KIND NAME"), std::string::npos);
    // Too few arguments, an unknown kind, an extra argument and -C with no directory are all usage
    // errors: status 2 and a pointer to --help.
    for (const char* args : {"inspect", "inspect mesh", "inspect sound x.wav", "inspect mesh a b", "inspect mesh a -C"}) {
        SCOPED_TRACE(args);
        ToolRun r = korvtool(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("Try 'korvtool inspect --help'."), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // A data directory that does not exist is a failure, status 1, not a usage error, and the
    // message names it.
    ToolRun missing_dir = korvtool("inspect mesh a.mesh -C /nonexistent/korv");
    EXPECT_EQ(missing_dir.status, 1);
    EXPECT_NE(missing_dir.err.find("/nonexistent/korv"), std::string::npos);
}

}  // namespace
