/*
 * Tests ResourceCache<T>. get(name) calls the overridden load() the first time a name is asked
 * for, and it counts references both per cache (count) and across all caches in
 * ResourceRegistry<T>::instance().totals. When a cache is destroyed it gives back its references,
 * and destroy_resource<T> runs once a resource's total drops to zero. Probe and Wrapper are the
 * tests' own types, whose destroy_resource specializations tally destructions by name.
 * WrapperCache nests a ProbeCache, so one cache's loader draws on another. The fixture clears the
 * tallies before each test and afterwards checks that nothing remains counted.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "resources/resource_cache.h"

// A resource type of the tests' own, so that loads and destructions can be
// counted without a device.
struct Probe {
    // Also the key under which loads and destructions are tallied.
    std::string name;
};

namespace {
// Tallies keyed by resource name, cleared in SetUp so that each test starts from zero.
std::map<std::string, int> g_loads;
std::map<std::string, int> g_destructions;
}  // namespace

template <>
void destroy_resource<Probe>(Probe* probe) {
    // Counted before the delete, because the name is read from the probe itself.
    ++g_destructions[probe->name];
    delete probe;
}

namespace {

// Names starting with "bad" fail, "null" yields no resource.
class ProbeCache : public ResourceCache<Probe> {
protected:
    Probe* load(std::string name) override {
        ++g_loads[name];
        // rfind with position 0 is a prefix test: "bad.png" and "bad-m.xml" throw, while "a-bad"
        // would not.
        if (name.rfind("bad", 0) == 0) throw Failure("cannot make " + name);
        // The cache receives no resource, so there is nothing for it to count (see
        // ALoaderWithoutResultCountsNothing).
        if (name == "null") return nullptr;
        return new Probe{name};
    }
};

// Nests like a material cache over its textures: its loader gets the named
// probe first, through its own member cache.
struct Wrapper {
    // Points into the nested ProbeCache's resource; the Wrapper itself does not delete it.
    Probe* inner;
};

}  // namespace

template <>
void destroy_resource<Wrapper>(Wrapper* w) {
    // All wrappers are tallied under one key, whatever their name.
    ++g_destructions["wrapper"];
    delete w;
}

namespace {

class WrapperCache : public ResourceCache<Wrapper> {
public:
    // Public so that tests can read probes.count; it goes away with its WrapperCache, so the inner
    // references are given back along with it.
    ProbeCache probes;

protected:
    // The "inner-" prefix keeps inner probe names apart from wrapper names; a ProbeCache asking
    // for "inner-x" directly gets the same probe.
    Wrapper* load(std::string name) override { return new Wrapper{probes.get("inner-" + name)}; }
};

class ResourceCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_loads.clear();
        g_destructions.clear();
    }
    void TearDown() override {
        // Every test gives everything back; nothing may stay counted.
        EXPECT_TRUE(ResourceRegistry<Probe>::instance().totals.empty());
        EXPECT_TRUE(ResourceRegistry<Wrapper>::instance().totals.empty());
    }
    // find is used rather than operator[], so asking about an uncounted pointer gives 0 without
    // adding an entry.
    static int32_t total(Probe* p) {
        auto& totals = ResourceRegistry<Probe>::instance().totals;
        auto it = totals.find(p);
        return it == totals.end() ? 0 : it->second;
    }
};

}  // namespace

TEST_F(ResourceCacheTest, OneCacheLoadsANameOnceAndDestroysItOnce) {
    Probe* first;
    {
        ProbeCache cache;
        first = cache.get("a");
        Probe* second = cache.get("a");
        EXPECT_EQ(first, second);
        EXPECT_EQ(1, g_loads["a"]);
        // Two gets mean 2 references in this cache and 2 in the registry, but only one load.
        EXPECT_EQ(2, cache.count(first));
        EXPECT_EQ(2, total(first));
        EXPECT_EQ(0, g_destructions["a"]);
    }
    // The cache's end gives back both references, bringing the total to 0, so the probe is
    // destroyed exactly once.
    EXPECT_EQ(1, g_destructions["a"]);
}

TEST_F(ResourceCacheTest, TwoCachesShareAndTheLastOneDestroys) {
    auto outer = std::make_unique<ProbeCache>();
    WrapperCache wrappers;  // holds its own probe cache, like a material cache its textures
    Probe* shared = outer->get("inner-x");
    Wrapper* w = wrappers.get("x");
    EXPECT_EQ(shared, w->inner);
    EXPECT_EQ(1, g_loads["inner-x"]);
    EXPECT_EQ(1, outer->count(shared));
    EXPECT_EQ(1, wrappers.probes.count(shared));
    // One reference from each cache makes a total of 2.
    EXPECT_EQ(2, total(shared));

    // The total falls to 1 and the probe survives; it is destroyed only when wrappers goes at the
    // end of the test.
    outer.reset();
    EXPECT_EQ(0, g_destructions["inner-x"]) << "still held by the nested cache";
    EXPECT_EQ(1, total(shared));
}

TEST_F(ResourceCacheTest, ANestingCacheGivesBackItsMembersReferencesToo) {
    {
        WrapperCache wrappers;
        wrappers.get("y");
        wrappers.get("y");
        // The second get of "y" is served from the cache, so WrapperCache::load and its probes.get
        // do not run again.
        EXPECT_EQ(1, g_loads["inner-y"]) << "the wrapper loads once, so its inner probe is asked once";
    }
    EXPECT_EQ(1, g_destructions["wrapper"]);
    EXPECT_EQ(1, g_destructions["inner-y"]);
}

TEST_F(ResourceCacheTest, NamesDifferingInCaseAreDifferentResources) {
    ProbeCache cache;
    Probe* lower = cache.get("pic.png");
    Probe* upper = cache.get("PIC.png");
    EXPECT_NE(lower, upper);
    // Names are exact keys, so each spelling loads on its own.
    EXPECT_EQ(1, g_loads["pic.png"]);
    EXPECT_EQ(1, g_loads["PIC.png"]);
}

TEST_F(ResourceCacheTest, AFailedLoadIsWrappedAndLeavesNothingCounted) {
    ProbeCache cache;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        try {
            cache.get("bad.png");
            ADD_FAILURE() << "no failure raised";
        } catch (const Failure& f) {
            // The cache puts "Failed to load <name>\n" in front of the loader's own text.
            EXPECT_EQ("Failed to load bad.png\ncannot make bad.png", f.text);
        }
        EXPECT_EQ(attempt, g_loads["bad.png"]) << "a later request tries again";
    }
    // No resource is remembered under the failed name, which is why the second attempt calls load
    // again.
    EXPECT_EQ(nullptr, ResourceRegistry<Probe>::instance().names["bad.png"]);
    EXPECT_TRUE(ResourceRegistry<Probe>::instance().totals.empty());
}

TEST_F(ResourceCacheTest, EachNestingLevelPutsItsOwnPrefixInFront) {
    class FailingInner : public ResourceCache<Wrapper> {
    public:
        ProbeCache probes;

    protected:
        Wrapper* load(std::string name) override { return new Wrapper{probes.get("bad-" + name)}; }
    } nested;
    try {
        nested.get("m.xml");
        ADD_FAILURE() << "no failure raised";
    } catch (const Failure& f) {
        // Each level puts its own line in front: the outer name, then the inner name, then the
        // loader's text.
        EXPECT_EQ("Failed to load m.xml\nFailed to load bad-m.xml\ncannot make bad-m.xml", f.text);
    }
    EXPECT_EQ(0, nested.count(nullptr));
    EXPECT_TRUE(ResourceRegistry<Wrapper>::instance().totals.empty());
}

TEST_F(ResourceCacheTest, ALoaderWithoutResultCountsNothing) {
    ProbeCache cache;
    // A null result is not remembered, so each get calls load again, giving 2 loads.
    EXPECT_EQ(nullptr, cache.get("null"));
    EXPECT_EQ(nullptr, cache.get("null"));
    EXPECT_EQ(2, g_loads["null"]);
    EXPECT_EQ(0, cache.count(nullptr));
}

TEST_F(ResourceCacheTest, ADestroyedResourceIsLoadedAgainOnTheNextRequest) {
    {
        ProbeCache cache;
        cache.get("again");
    }
    ProbeCache later;
    Probe* reloaded = later.get("again");
    ASSERT_NE(nullptr, reloaded);
    EXPECT_EQ("again", reloaded->name);
    // Once the first cache's end destroyed the probe, the name no longer resolves, so a second
    // load happens.
    EXPECT_EQ(2, g_loads["again"]);
    EXPECT_EQ(1, later.count(reloaded));
}

TEST_F(ResourceCacheTest, ACacheThatHandedOutNothingDestroysNothing) {
    ProbeCache holder;
    holder.get("kept");
    { ProbeCache idle; }
    EXPECT_TRUE(g_destructions.empty());
}
