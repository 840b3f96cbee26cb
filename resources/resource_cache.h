// Name-keyed resource caches with process-wide sharing.
//
// Ask a cache for a resource by name with ResourceCache::get: the first request
// in the process loads it (through the cache's `load`), later requests through
// any cache of the same type share it. Each cache counts the references it has
// handed out; destroying the cache gives them all back, and a resource is
// destroyed when the references of all caches together reach zero.
//
// Failures: a loader raises Failure; `get` raises it again as
// "Failed to load NAME\n" + the loader's text, and counts nothing, so a later
// request tries again. Names are compared byte by byte, case-sensitively.
//
// The caches nest the way resources name one another: a MaterialCache holds a
// TextureCache, a MeshCache a MaterialCache, a SceneCache a MeshCache.
//
// Single-threaded: the registries are not locked.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/failure.h"

// How a resource of type T is destroyed when its last reference goes.
// Specialised next to each resource type.
template <typename T>
void destroy_resource(T* resource);

// Process-wide name map and reference totals of one resource type.
template <typename T>
struct ResourceRegistry {
    std::map<std::string, T*> names;
    std::map<T*, int32_t> totals;

    static ResourceRegistry& instance() {
        static ResourceRegistry registry;
        return registry;
    }
};

template <typename T>
class ResourceCache {
public:
    ResourceCache() = default;
    ResourceCache(const ResourceCache&) = delete;
    ResourceCache& operator=(const ResourceCache&) = delete;
    virtual ~ResourceCache() { give_back_all(); }

    T* get(std::string name) {
        ResourceRegistry<T>& registry = ResourceRegistry<T>::instance();
        T* resource = nullptr;
        auto entry = registry.names.find(name);
        if (entry != registry.names.end() && entry->second) {
            auto total = registry.totals.find(entry->second);
            if (total != registry.totals.end() && total->second > 0) resource = entry->second;
        }
        if (!resource) {
            try {
                resource = load(name);
            } catch (const Failure& inner) {
                throw Failure("Failed to load " + name + "\n" + inner.text);
            }
            if (!resource) return nullptr;
            registry.names[name] = resource;
        }
        ++counts[resource];
        ++registry.totals[resource];
        return resource;
    }

    // References this cache holds on the resource (0 when none).
    int32_t count(T* resource) const {
        auto it = counts.find(resource);
        return it == counts.end() ? 0 : it->second;
    }

protected:
    virtual T* load(std::string name) = 0;

    // A nesting cache's destructor runs before this base destructor, so its
    // member cache has already given its references back.
    void give_back_all() {
        ResourceRegistry<T>& registry = ResourceRegistry<T>::instance();
        for (auto& [resource, n] : counts) {
            while (n > 0) {
                --n;
                int32_t& total = registry.totals[resource];
                if (--total == 0) {
                    registry.totals.erase(resource);
                    forget_names_of(registry, resource);
                    if (resource) destroy_resource(resource);
                }
            }
        }
        counts.clear();
    }

    std::map<T*, int32_t> counts;

private:
    // The heap may hand a destroyed resource's address to the next resource
    // loaded; a name left pointing at it would then yield the wrong resource.
    static void forget_names_of(ResourceRegistry<T>& registry, T* resource) {
        for (auto& entry : registry.names)
            if (entry.second == resource) entry.second = nullptr;
    }
};
