-- Drives a headless Ardour session holding the plugin on a MIDI track, for
-- ArdourTest.cpp. Run by ardour7-lua on the dummy backend:
--   ardour-session.lua create SESSION_DIR NAME RATE SECONDS EXPORT_DIR EXPORT_NAME EXPORT_PRESET_ID CONTROLS_PRESET STATE_PRESET
--     makes the session at RATE Hz, puts the plugin on a MIDI track with the
--     presets CONTROLS_PRESET (its controls) and STATE_PRESET (its sound and
--     seed), saves, exports the first SECONDS seconds
--   ardour-session.lua reopen SESSION_DIR NAME RATE SECONDS EXPORT_DIR EXPORT_NAME EXPORT_PRESET_ID
--     opens the saved session and exports again
-- Prints "param LABEL VALUE" for each of the plugin's controls, as the
-- session holds them before exporting, and "exported" once the export is done.
io.stdout:setvbuf("line")
local mode, dir, name = arg[1], arg[2], arg[3]
local rate, seconds = tonumber(arg[4]), tonumber(arg[5])
local exportDir, exportName, exportPreset = arg[6], arg[7], arg[8]
local uri = "https://obrelle.org/lv2/obrelle"

assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no dummy backend")
AudioEngine:set_sample_rate(rate)

local function printControls(insert)
  local plugin = insert:to_insert():plugin(0)
  for i = 0, plugin:parameter_count() - 1 do
    if plugin:parameter_is_control(i) and plugin:parameter_is_input(i) then
      print("param " .. plugin:parameter_label(i) .. " " .. ARDOUR.LuaAPI.get_processor_param(insert, i))
    end
  end
end

local insert
if mode == "create" then
  assert(create_session(dir, name, rate), "cannot create the session")
  local tracks = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
    ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, ARDOUR.PluginInfo(), nil, nil, 1, "Cloud",
    ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
  assert(tracks:size() == 1, "no MIDI track")
  local track = tracks:front()
  insert = ARDOUR.LuaAPI.new_plugin(Session, uri, ARDOUR.PluginType.LV2, arg[9])
  assert(not insert:isnil(), "cannot load the plugin with the preset " .. arg[9])
  local plugin = insert:to_insert():plugin(0)
  local state = plugin:preset_by_label(arg[10])
  assert(state, "no preset " .. arg[10])
  assert(plugin:load_preset(state), "cannot load the preset " .. arg[10])
  assert(track:add_processor_by_index(insert, 0, nil, true) == 0, "cannot add the plugin to the track")
  -- Ardour connects a new track to the master bus on a thread of its own:
  -- saved before that, the reopened session would play into nowhere.
  local function connected()
    local out = track:output()
    return out:n_ports():n_audio() == 2 and out:audio(0):connected_to("Master/audio_in 1")
      and out:audio(1):connected_to("Master/audio_in 2")
  end
  for _ = 1, 100 do
    if connected() then
      break
    end
    ARDOUR.LuaAPI.usleep(100000)
  end
  assert(connected(), "the track is not connected to the master bus")
  -- Saved before the export: Ardour 7.3's export at times corrupts its heap
  -- (found later freeing its export channels, or in the next allocations),
  -- with or without this plugin, so nothing but leaving follows it.
  assert(Session:save_state("", false, false, false, false, false) == 0, "cannot save the session")
elseif mode == "reopen" then
  assert(load_session(dir, name), "cannot open the session")
  for route in Session:get_routes():iter() do
    local p = route:nth_plugin(0)
    if not p:isnil() and p:to_insert():plugin(0):unique_id() == uri then
      insert = p
    end
  end
  assert(insert, "the reopened session has no Obrelle")
else
  error("unknown mode " .. tostring(mode))
end

printControls(insert)
local export = Session:simple_export()
export:set_folder(exportDir)
export:set_name(exportName)
export:set_range(0, math.floor(seconds * rate))
assert(export:set_preset(exportPreset), "no export preset " .. exportPreset)
assert(export:check_outputs(), "nothing to export")
assert(export:run_export(), "the export failed")
print("exported")
io.stdout:flush()
os.exit(0)
