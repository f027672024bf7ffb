// Writes the plugin bundle's description: manifest.ttl, obrelle.ttl (the
// plugin and its ports, the eight parameters from the control table) and
// presets.ttl (the shipped presets). Run by the build:
//   obrelle-lv2-turtle PRESETS.DAT BUNDLE_DIR BINARY_NAME
#include "app/Ids.h"
#include "controls/ControlTable.h"
#include "plugin/PluginPorts.h"
#include "presets/PresetFile.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>

namespace obrelle {
namespace {

// Prefixes opening all three files. The rdf prefix is left out here and added only to obrelle.ttl,
// the one file whose scale points use rdf:value.
const char* const kPrefixes =
    "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix log: <http://lv2plug.in/ns/ext/log#> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
    "@prefix patch: <http://lv2plug.in/ns/ext/patch#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
    "@prefix work: <http://lv2plug.in/ns/ext/worker#> .\n\n";

// Wraps text in double quotes for a Turtle string, escapes each quote and backslash, and drops CR
// and LF so the literal stays on one line; for example, say "hi" becomes "say \"hi\"".
std::string quoted(const std::string& text)
{
    std::string s = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            s += '\\';
        if (c == '\n' || c == '\r')
            continue;
        s += c;
    }
    return s + "\"";
}

// Holds a preset's stored value to the 0..100 range the parameter ports declare, so 150 is written
// as 100 and -5 as 0.
int clampValue(int32_t v)
{
    return std::clamp<int32_t>(v, 0, 100);
}

// "Slow Freeze" -> "slow-freeze", unique among `used`.
std::string presetSlug(const std::string& name, std::set<std::string>& used)
{
    // Lowercase ASCII letters and digits are kept, and uppercase letters are lowered. Every other
    // byte, non-ASCII ones included, becomes a hyphen, but only after some kept character and
    // never twice in a row.
    std::string slug;
    for (const char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            slug += c;
        else if (c >= 'A' && c <= 'Z')
            slug += static_cast<char>(c - 'A' + 'a');
        else if (!slug.empty() && slug.back() != '-')
            slug += '-';
    }
    // Trailing hyphens go, so "Freeze!" gives "freeze". A name with no letters or digits falls
    // back to "preset".
    while (!slug.empty() && slug.back() == '-')
        slug.pop_back();
    if (slug.empty())
        slug = "preset";
    std::string unique = slug;
    // A repeated slug gets the first free suffix from 2: two presets called "Slow Freeze" give
    // slow-freeze and slow-freeze-2. The loop checks each candidate against `used`, so a suffixed
    // slug never collides with an earlier one either.
    for (int n = 2; used.count(unique); ++n)
        unique = slug + "-" + std::to_string(n);
    used.insert(unique);
    return unique;
}

std::string pluginTurtle()
{
    std::ostringstream t;
    // A default-constructed ControlValues supplies each parameter's lv2:default, read through the
    // parameter's member pointer.
    const ControlValues defaults;
    t << kPrefixes;
    t << "<" << kSoundUri << ">\n"
      << "    a lv2:Parameter ;\n"
      << "    rdfs:label \"Sound\" ;\n"
      << "    rdfs:comment \"The sound file the cloud is made of\" ;\n"
      << "    rdfs:range atom:Path .\n\n";
    t << "<" << kPluginUri << ">\n"
      << "    a lv2:InstrumentPlugin ;\n"
      << "    doap:name \"Obrelle\" ;\n"
      << "    doap:license <https://obrelle.org/license> ;\n"
      << "    rdfs:comment \"A granular synthesizer: a cloud of grains cut from a sound\" ;\n"
      << "    lv2:requiredFeature urid:map , work:schedule ;\n"
      << "    lv2:optionalFeature lv2:hardRTCapable , log:log , state:mapPath ;\n"
      << "    lv2:extensionData state:interface , work:interface ;\n"
      << "    patch:writable <" << kSoundUri << "> ;\n"
      << "    lv2:port ";
    // Set until the first port is opened, so no " , " comes before it.
    bool first = true;
    // Writes a port's opening bracket, its types, index, symbol and quoted name. Every caller must
    // finish the port's body with a closing "    ]".
    const auto open = [&](const char* kinds, uint32_t index, const std::string& symbol, const std::string& name) {
        t << (first ? "[\n" : " , [\n");
        first = false;
        t << "        a " << kinds << " ;\n"
          << "        lv2:index " << index << " ;\n"
          << "        lv2:symbol \"" << symbol << "\" ;\n"
          << "        lv2:name " << quoted(name) << " ;\n";
    };
    // Parameter ports take their position in kParameters as lv2:index, 0 to kParameterCount-1. The
    // remaining ports use their named index constants.
    for (std::size_t i = 0; i < kParameterCount; ++i) {
        const Parameter& p = kParameters[i];
        open("lv2:InputPort , lv2:ControlPort", static_cast<uint32_t>(i), portSymbol(p), portName(p));
        // Each parameter port is an integer from 0 to 100, the same range clampValue enforces on
        // preset values.
        t << "        rdfs:comment " << quoted(std::string(p.summary)) << " ;\n"
          << "        lv2:default " << defaults.*p.value << " ;\n"
          << "        lv2:minimum 0 ;\n"
          << "        lv2:maximum 100 ;\n"
          << "        lv2:portProperty lv2:integer\n    ]";
    }
    // The three switches are 0/1 ports marked toggled. Only Playing starts on.
    const auto toggle = [&](uint32_t index, const char* symbol, const char* name, int value, const char* comment) {
        open("lv2:InputPort , lv2:ControlPort", index, symbol, name);
        t << "        rdfs:comment " << quoted(comment) << " ;\n"
          << "        lv2:default " << value << " ;\n"
          << "        lv2:minimum 0 ;\n"
          << "        lv2:maximum 1 ;\n"
          << "        lv2:portProperty lv2:toggled\n    ]";
    };
    toggle(kPortLimiter, "limiter", "Limiter", 0, "keeps the output below full scale");
    toggle(kPortPlaying, "playing", "Playing", 1, "the cloud sounds (unless notes gate it)");
    toggle(kPortGate, "gate", "Gate", 0, "notes gate the cloud: it sounds while any note is held");
    open("lv2:InputPort , lv2:ControlPort", kPortFrames, "frames", "Frames per Buffer");
    t << "        rdfs:comment \"the engine's frames per buffer\" ;\n"
      << "        lv2:default 64 ;\n"
      << "        lv2:minimum 1 ;\n"
      << "        lv2:maximum 1024 ;\n"
      << "        lv2:portProperty lv2:integer , lv2:enumeration ;\n"
      << "        lv2:scalePoint ";
    bool firstPoint = true;
    // One scale point per entry of kBufferSizeItems, labelled with its frame count as text, so 64
    // is written as [ rdfs:label "64" ; rdf:value 64 ].
    for (const ids::BufferSizeItem& item : ids::kBufferSizeItems) {
        t << (firstPoint ? "" : " , ") << "[ rdfs:label " << quoted(std::to_string(item.frames)) << " ; rdf:value "
          << item.frames << " ]";
        firstPoint = false;
    }
    t << "\n    ]";
    open("lv2:InputPort , lv2:ControlPort", kPortBits, "bits", "Bit Depth");
    t << "        rdfs:comment \"the engine's sample width\" ;\n"
      << "        lv2:default 16 ;\n"
      << "        lv2:minimum 16 ;\n"
      << "        lv2:maximum 24 ;\n"
      << "        lv2:portProperty lv2:integer , lv2:enumeration ;\n"
      << "        lv2:scalePoint [ rdfs:label \"16-bit\" ; rdf:value 16 ] , [ rdfs:label \"24-bit\" ; rdf:value 24 ]\n"
      << "    ]";
    // The audio outputs have no properties beyond those open writes, so each is closed at once.
    open("lv2:OutputPort , lv2:AudioPort", kPortOutLeft, "out_l", "Left");
    t << "    ]";
    open("lv2:OutputPort , lv2:AudioPort", kPortOutRight, "out_r", "Right");
    t << "    ]";
    open("lv2:InputPort , atom:AtomPort", kPortControl, "control", "Control");
    t << "        atom:bufferType atom:Sequence ;\n"
      << "        atom:supports midi:MidiEvent , patch:Message ;\n"
      << "        lv2:designation lv2:control\n    ]";
    // The last port closes the plugin's statement with " .".
    open("lv2:OutputPort , atom:AtomPort", kPortNotify, "notify", "Notify");
    t << "        atom:bufferType atom:Sequence ;\n"
      << "        atom:supports patch:Message ;\n"
      << "        lv2:designation lv2:control\n    ] .\n";
    return "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n" + t.str();
}

// Pairs a preset's URI with the preset. The pointer refers into main's PresetTable, so that table
// must outlive every use of the entries.
struct PresetEntry {
    std::string uri;
    const Preset* preset;
};

std::string presetsTurtle(const std::vector<PresetEntry>& entries)
{
    std::ostringstream t;
    t << kPrefixes;
    for (const PresetEntry& e : entries) {
        t << "<" << e.uri << ">\n"
          << "    a pset:Preset ;\n"
          << "    lv2:appliesTo <" << kPluginUri << "> ;\n"
          << "    rdfs:label " << quoted(e.preset->name) << " ;\n"
          << "    lv2:port ";
        // Every parameter is written with a trailing " , ", which is why the limiter entry ends
        // the list. Playing, gate, frames and bits are not part of a preset.
        for (const Parameter& p : kParameters)
            t << "[ lv2:symbol \"" << portSymbol(p) << "\" ; pset:value " << clampValue(e.preset->values.*p.value)
              << " ] , ";
        t << "[ lv2:symbol \"limiter\" ; pset:value " << (e.preset->limiter ? 1 : 0) << " ] .\n\n";
    }
    return t.str();
}

// The manifest names the binary exactly as given on the command line, as a URI relative to the
// bundle. It points to obrelle.ttl for the plugin and to presets.ttl for each preset, whose URIs
// must match those written by presetsTurtle.
std::string manifestTurtle(const std::vector<PresetEntry>& entries, const std::string& binary)
{
    std::ostringstream t;
    t << kPrefixes;
    t << "<" << kPluginUri << ">\n"
      << "    a lv2:Plugin ;\n"
      << "    lv2:binary <" << binary << "> ;\n"
      << "    rdfs:seeAlso <obrelle.ttl> .\n\n";
    for (const PresetEntry& e : entries)
        t << "<" << e.uri << ">\n"
          << "    a pset:Preset ;\n"
          << "    lv2:appliesTo <" << kPluginUri << "> ;\n"
          << "    rdfs:seeAlso <presets.ttl> .\n\n";
    return t.str();
}

bool writeText(const std::string& path, const std::string& text)
{
    // The file is opened in binary mode so the "\n" line ends are written unchanged. It is closed
    // before the state check, so a failure while flushing also counts as a failed write.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::cerr << "obrelle-lv2-turtle: cannot write " << path << "\n";
        return false;
    }
    return true;
}

} // namespace
} // namespace obrelle

int main(int argc, char** argv)
{
    using namespace obrelle;
    // Exit status 2 means wrong usage; 1 means the presets could not be read or a file could not
    // be written.
    if (argc != 4) {
        std::cerr << "usage: obrelle-lv2-turtle PRESETS.DAT BUNDLE_DIR BINARY_NAME\n";
        return 2;
    }
    PresetTable table;
    std::string reason;
    if (!readPresetFile(argv[1], table, &reason)) {
        // The reason is appended only when readPresetFile gave one.
        std::cerr << "obrelle-lv2-turtle: cannot read " << argv[1] << (reason.empty() ? "" : ": " + reason) << "\n";
        return 1;
    }
    std::vector<PresetEntry> entries;
    std::set<std::string> used;
    for (const Preset& p : table.presets)
        entries.push_back({std::string(kPluginUri) + "#preset-" + presetSlug(p.name, used), &p});
    const std::string dir = argv[2];
    // The && stops at the first failed write, so the files after it are left unwritten.
    // obrelle.ttl goes first and the manifest last.
    const bool ok = writeText(dir + "/obrelle.ttl", pluginTurtle()) &&
                    writeText(dir + "/presets.ttl", presetsTurtle(entries)) &&
                    writeText(dir + "/manifest.ttl", manifestTurtle(entries, argv[3]));
    return ok ? 0 : 1;
}
