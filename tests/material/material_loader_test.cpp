// Material files: defaults, every element and attribute, repeats, names that
// only look like elements, the failure texts in order, shared textures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "material/material.h"
#include "render/device.h"
#include "tests/support/resource_files.h"
#include "tests/support/scratch_data_dir.h"

namespace {

class MaterialFiles : public ::testing::Test {
protected:
    void SetUp() override { g_device = create_recording_device(); }
    void TearDown() override {
        g_device->Release();
        g_device = nullptr;
    }

    // The material as loaded from a file holding `xml` (textures not kept).
    Material load(const std::string& xml) {
        dir.write("m.xml", xml);
        MaterialCache cache;
        Material copy = *cache.get("m.xml");
        copy.texture = copy.envmap = nullptr;
        return copy;
    }

    std::string failure_of(const std::string& xml) {
        dir.write("m.xml", xml);
        MaterialCache cache;
        try {
            cache.get("m.xml");
        } catch (const Failure& f) {
            return f.text;
        }
        return "(loaded)";
    }

    ScratchDataDir dir;
};

void expect_color(const Color& c, float r, float g, float b, float a) {
    EXPECT_EQ(c.r, r);
    EXPECT_EQ(c.g, g);
    EXPECT_EQ(c.b, b);
    EXPECT_EQ(c.a, a);
}

TEST_F(MaterialFiles, EmptyRootGivesTheDefaults) {
    for (const char* xml : {"<material/>", "<?xml version=\"1.0\"?>\n<x><!-- nothing --></x>",
                            "\xEF\xBB\xBF<material></material>"}) {
        SCOPED_TRACE(xml);
        Material m = load(xml);
        expect_color(m.emissive, 0, 0, 0, 0);
        expect_color(m.ambient, 0.1f, 0.1f, 0.1f, 1);
        expect_color(m.diffuse, 1, 1, 1, 1);
        expect_color(m.specular, 0, 0, 0, 0);
        EXPECT_EQ(m.power, 1.0f);
        EXPECT_EQ(m.shinyness, 0.0f);
        EXPECT_TRUE(m.lit);
        EXPECT_EQ(m.zbuffer_mode, 1);
        EXPECT_TRUE(m.zbuffer_write);
        EXPECT_EQ(m.cull_mode, 3);
        EXPECT_EQ(m.srcblend, 2);
        EXPECT_EQ(m.dstblend, 1);
        EXPECT_EQ(m.state_block, nullptr);
    }
}

TEST_F(MaterialFiles, ColourElementsCountMissingComponentsAsOne) {
    Material m = load(
        "<m><ambient r=\"0.5\"/><emissive/><diffuse r=\"0.25\" g=\"abc\" b=\"1e-1\" a=\"1.5xyz\"/>"
        "<specular r=\"  2\" g=\"0\"/></m>");
    expect_color(m.ambient, 0.5f, 1, 1, 1);
    expect_color(m.emissive, 1, 1, 1, 1);
    expect_color(m.diffuse, 0.25f, 0.0f, 0.1f, 1.5f);
    expect_color(m.specular, 2, 0, 1, 1);
    EXPECT_EQ(m.shinyness, 0.0f);
    EXPECT_EQ(m.power, 1.0f);

    Material s = load("<m><specular shinyness=\"0.75\" power=\"20\"/></m>");
    expect_color(s.specular, 1, 1, 1, 1);
    EXPECT_EQ(s.shinyness, 0.75f);
    EXPECT_EQ(s.power, 20.0f);
}

TEST_F(MaterialFiles, ModeAttributes) {
    struct Case {
        const char* xml;
        int32_t zbuffer_mode;
        bool zbuffer_write;
        int32_t cull_mode;
    };
    const Case cases[] = {
        {"<m><zbuffer mode=\"false\"/></m>", 0, true, 3},
        {"<m><zbuffer mode=\"usew\" test=\"false\"/></m>", 2, false, 3},
        {"<m><zbuffer test=\"no\"/></m>", 1, true, 3},           // only the exact "false" turns writes off
        {"<m><zbuffer test=\"False\"/></m>", 1, true, 3},
        {"<m><zbuffer test=\"false\"/><zbuffer mode=\"true\"/></m>", 1, false, 3},  // attribute by attribute
        {"<m><cull mode=\"none\"/></m>", 1, true, 1},
        {"<m><cull mode=\"cw\"/></m>", 1, true, 2},
        {"<m><cull mode=\"none\"/><cull/></m>", 1, true, 1},   // a cull without mode leaves it
        {"<m><cull/></m>", 1, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        Material m = load(c.xml);
        EXPECT_EQ(m.zbuffer_mode, c.zbuffer_mode);
        EXPECT_EQ(m.zbuffer_write, c.zbuffer_write);
        EXPECT_EQ(m.cull_mode, c.cull_mode);
    }
}

TEST_F(MaterialFiles, EveryBlendFactorNameOnBothSides) {
    const char* names[] = {"zero",         "one",          "srccolor",    "invsrccolor",  "srcalpha",
                           "invsrcalpha",  "destalpha",    "invdestalpha", "destcolor",   "invdestcolor",
                           "srcalphasat",  "bothsrcalpha", "bothinvsrcalpha", "blendfactor", "invblendfactor"};
    for (int i = 0; i < 15; ++i) {
        SCOPED_TRACE(names[i]);
        const std::string name = names[i];
        Material m = load("<m><blend srcblend=\"" + name + "\" dstblend=\"" + names[14 - i] + "\"/></m>");
        EXPECT_EQ(m.srcblend, i + 1);
        EXPECT_EQ(m.dstblend, 15 - i);
        EXPECT_EQ(blend_factor_from_name(names[i]), i + 1);
    }
    Material halves = load("<m><blend srcblend=\"srcalpha\"/><blend dstblend=\"invsrcalpha\"/></m>");
    EXPECT_EQ(halves.srcblend, 5);
    EXPECT_EQ(halves.dstblend, 6);
}

TEST_F(MaterialFiles, RepeatedColourElementsOverrideWholly) {
    Material m = load("<m><diffuse r=\"0.2\" g=\"0.3\" b=\"0.4\" a=\"0.5\"/><diffuse g=\"0\"/></m>");
    expect_color(m.diffuse, 1, 0, 1, 1);
}

TEST_F(MaterialFiles, OnlyElementsWithTheExactNameCount) {
    Material m = load(
        "<m><!--diffuse--><Diffuse r=\"0\"/>diffuse<AMBIENT/><x><diffuse r=\"0\"/></x>"
        "<![CDATA[ambient]]><cull ignored=\"1\"/></m>");
    expect_color(m.diffuse, 1, 1, 1, 1);
    expect_color(m.ambient, 0.1f, 0.1f, 0.1f, 1);
}

TEST_F(MaterialFiles, TextEndsAtTheFirstZeroByte) {
    Material m = load(std::string("<m><cull mode=\"none\"/></m>") + std::string(1, '\0') + "<<garbage");
    EXPECT_EQ(m.cull_mode, 1);
}

TEST_F(MaterialFiles, FailureTexts) {
    struct Case {
        std::string xml;
        const char* text;
    };
    const Case cases[] = {
        {"", "Failed to load m.xml\nline 0: Error document empty."},
        {"<a><b></a>", "Failed to load m.xml\nline 1: Error reading end tag."},
        {"\n\n<m><cull mode=\"none\"></m>", "Failed to load m.xml\nline 3: Error reading end tag."},
        {"<?xml version=\"1.0\"?><!-- only a comment -->", "Failed to load m.xml\nno root element"},
        {"<m><zbuffer mode=\"FALSE\"/></m>", "Failed to load m.xml\ninvalid zbuffer mode"},
        {"<m><zbuffer mode=\"\" test=\"false\"/></m>", "Failed to load m.xml\ninvalid zbuffer mode"},
        {"<m><cull mode=\"CCW\"/></m>", "Failed to load m.xml\ninvalid cull mode"},
        {"<m><blend srcblend=\"Zero\" dstblend=\"nonsense\"/></m>", "Failed to load m.xml\ninvalid srcblend"},
        {"<m><blend srcblend=\"zero\" dstblend=\"nonsense\"/></m>", "Failed to load m.xml\ninvalid dstblend"},
        {"<m><cull mode=\"x\"/><blend srcblend=\"x\"/></m>", "Failed to load m.xml\ninvalid cull mode"},
        {"<m><texture file=\"gone.png\"/></m>",
         "Failed to load m.xml\nFailed to load gone.png\nfile not found: gone.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        EXPECT_EQ(failure_of(c.xml), c.text);
    }
    MaterialCache cache;
    try {
        cache.get("absent.xml");
        FAIL() << "loaded a missing file";
    } catch (const Failure& f) {
        EXPECT_EQ(f.text, "Failed to load absent.xml\nFile not found");
    }
}

TEST_F(MaterialFiles, TexturesAreSharedAndCountedPerRequest) {
    dir.write("a.bmp", bmp_picture(2, 2, 255, 0, 0));
    dir.write("b.bmp", bmp_picture(2, 2, 0, 255, 0));
    dir.write("one.xml", "<m><texture file=\"a.bmp\"/><envmap file=\"b.bmp\"/></m>");
    dir.write("two.xml", "<m><texture file=\"b.bmp\"/><texture file=\"a.bmp\"/><texture/></m>");
    MaterialCache cache;
    Material* one = cache.get("one.xml");
    Material* two = cache.get("two.xml");
    ASSERT_NE(one->texture, nullptr);
    ASSERT_NE(one->envmap, nullptr);
    EXPECT_NE(one->texture, one->envmap);
    EXPECT_EQ(two->texture, one->texture);  // the second texture element replaced the first
    EXPECT_EQ(two->envmap, nullptr);
    EXPECT_EQ(cache.textures.count(one->texture), 2);
    EXPECT_EQ(cache.textures.count(one->envmap), 2);  // b.bmp stays counted though replaced

    // Another material cache shares the same texture record.
    MaterialCache other;
    EXPECT_EQ(other.get("one.xml"), one);
    TextureCache pictures;
    EXPECT_EQ(pictures.get("a.bmp"), one->texture);
}

std::string repeated(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The parser recurses per level; files nested past 1000 levels are refused
// before it sees them, while comments, CDATA and quoted values do not count.
TEST_F(MaterialFiles, NestingDepthIsBounded) {
    Material deep = load("<m>" + repeated("<x a='>'>", 999) + "<cull mode='none'/>" + repeated("</x>", 999) +
                         "<cull mode='cw'/></m>");
    EXPECT_EQ(deep.cull_mode, 2);
    Material commented =
        load("<m>\n<!--" + repeated("<x>", 5000) + "-->" + "<![CDATA[" + repeated("<x>", 5000) + "]]></m>");
    EXPECT_EQ(commented.cull_mode, 3);
    EXPECT_EQ(failure_of("<m>\n\n" + repeated("<x>", 1000) + repeated("</x>", 1000) + "</m>"),
              "Failed to load m.xml\nline 3: elements nested more than 1000 deep");
    EXPECT_EQ(failure_of(repeated("<x>", 300000)),
              "Failed to load m.xml\nline 1: elements nested more than 1000 deep");
}

// A UTF-8 lead byte right before a zero byte made the parser step over the
// zero and read on: into the rest of the file, past the nesting check (which
// stops at the zero) and into unbounded recursion, or past the end of the
// buffer when the zero was the terminator. The text ends at the first zero.
TEST_F(MaterialFiles, TextEndsAtTheFirstZeroByteEvenAfterAMultiByteLeadByte) {
    const std::string head = "<?xml version=\"1.0\"?>\n<m>\n<cull mode='none'/>";
    for (const char* lead : {"\xC3", "\xE5", "\xF0"}) {
        SCOPED_TRACE(int(static_cast<unsigned char>(*lead)));
        EXPECT_EQ(failure_of(head + lead + std::string(1, '\0') + repeated("<x>", 300000)).rfind(
                      "Failed to load m.xml\nline ", 0),
                  0u)
            << "the unclosed <m> before the zero is all the parser sees";
        EXPECT_EQ(failure_of(head + lead).rfind("Failed to load m.xml\nline ", 0), 0u);
        EXPECT_EQ(load(head + "</m>" + lead + std::string(1, '\0') + "<x>").cull_mode, 1);
    }
}

// The pre-scan once searched for each tag's end from scratch; with the
// sanitizers' string functions measuring the whole rest of the text each time,
// a megabyte of short tags took most of a minute. The rows it reports must
// still count every line, inside comments and declarations too.
TEST_F(MaterialFiles, NestingScanOfAMegabyteOfShortTagsStaysLinearAndCountsRows) {
    const std::string many_lines = "<m>\n" + repeated("<!--\n-->", 2000) + repeated("</a>", 300000) + "\n" +
                                   repeated("<?p\n?>", 1000) + repeated("<![CDATA[\n]]>", 1000) +
                                   repeated("<b c='\n'/>", 1000) + "\n";
    EXPECT_EQ(failure_of(many_lines + repeated("<x>", 1001)),
              "Failed to load m.xml\nline 5004: elements nested more than 1000 deep");
    EXPECT_EQ(failure_of(repeated("<x/>", 300000) + "\n" + repeated("<x>", 1001)),
              "Failed to load m.xml\nline 2: elements nested more than 1000 deep");
    // Unclosed markers run to the end of the text without a second look.
    EXPECT_EQ(failure_of("<m>" + repeated("<!-- ", 200000)).rfind("Failed to load m.xml\nline ", 0), 0u);
    EXPECT_EQ(failure_of("<m>" + repeated("</", 200000)).rfind("Failed to load m.xml\nline ", 0), 0u);
}

TEST_F(MaterialFiles, AFailedLoadCountsNothingAndIsRetried) {
    dir.write("m.xml", "<m><texture file=\"pic.bmp\"/></m>");
    MaterialCache cache;
    EXPECT_THROW(cache.get("m.xml"), Failure);
    dir.write("pic.bmp", bmp_picture(1, 1, 1, 2, 3));
    Material* m = cache.get("m.xml");
    ASSERT_NE(m->texture, nullptr);
    EXPECT_EQ(cache.count(m), 1);
}

}  // namespace
