// The least an LV2 host gives a plugin, for the tests that load the plugin's
// entry points directly: a URID map, a worker queue, a log that keeps what
// it is told. All made before the plugin runs.
#pragma once

#include "engine/Realtime.h"
#include "plugin/PluginPorts.h"

#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern "C" const LV2_Descriptor* lv2_descriptor(uint32_t index);

namespace obrelle::testing {

// Every URI the plugin maps, mapped before run(); the map is filled then
// only read.
struct UridMap {
    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map map{this, &UridMap::mapUri};
    static LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& ids = static_cast<UridMap*>(handle)->ids;
        const auto found = ids.find(uri);
        if (found != ids.end())
            return found->second;
        const auto id = static_cast<LV2_URID>(ids.size() + 1);
        ids.emplace(uri, id);
        return id;
    }
};

// Adds to the sequence being forged, at its first frame, the patch:Set a host
// sends when the user picks `path` as the plugin's sound.
inline void forgeSoundSet(LV2_Atom_Forge& forge, UridMap& urids, const std::string& path)
{
    LV2_Atom_Forge_Frame obj;
    lv2_atom_forge_frame_time(&forge, 0);
    lv2_atom_forge_object(&forge, &obj, 0, urids.map.map(&urids, LV2_PATCH__Set));
    lv2_atom_forge_key(&forge, urids.map.map(&urids, LV2_PATCH__property));
    lv2_atom_forge_urid(&forge, urids.map.map(&urids, kSoundUri));
    lv2_atom_forge_key(&forge, urids.map.map(&urids, LV2_PATCH__value));
    lv2_atom_forge_path(&forge, path.c_str(), static_cast<uint32_t>(path.size()));
    lv2_atom_forge_pop(&forge, &obj);
}

// The worker's queue: messages copied into fixed slots on the audio thread.
struct WorkQueue {
    struct Message {
        uint32_t size = 0;
        std::array<unsigned char, 4096> data{};
    };
    std::array<Message, 64> messages{};
    std::size_t count = 0;
    LV2_Worker_Schedule schedule{this, &WorkQueue::scheduleWork};
    static LV2_Worker_Status scheduleWork(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data)
        OBRELLE_REALTIME
    {
        auto* q = static_cast<WorkQueue*>(handle);
        if (q->count == q->messages.size() || size > q->messages[0].data.size())
            return LV2_WORKER_ERR_NO_SPACE;
        q->messages[q->count].size = size;
        std::memcpy(q->messages[q->count].data.data(), data, size);
        ++q->count;
        return LV2_WORKER_SUCCESS;
    }
};

struct Responses {
    std::vector<std::vector<unsigned char>> answers;
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data)
    {
        const auto* bytes = static_cast<const unsigned char*>(data);
        static_cast<Responses*>(handle)->answers.emplace_back(bytes, bytes + size);
        return LV2_WORKER_SUCCESS;
    }
};

// The host's log: every message, one string each.
struct HostLog {
    std::vector<std::string> messages;
    LV2_Log_Log log{this, &HostLog::printfEntry, &HostLog::vprintfEntry};
    static int vprintfEntry(LV2_Log_Handle handle, LV2_URID, const char* format, va_list args)
    {
        char text[2048];
        const int n = std::vsnprintf(text, sizeof text, format, args);
        static_cast<HostLog*>(handle)->messages.emplace_back(text);
        return n;
    }
    static int printfEntry(LV2_Log_Handle handle, LV2_URID type, const char* format, ...)
    {
        va_list args;
        va_start(args, format);
        const int n = vprintfEntry(handle, type, format, args);
        va_end(args);
        return n;
    }
};

} // namespace obrelle::testing
