-- A session for Ardour's GUI to open Brimtone's own editor in: one stereo
-- track with the plug-in as its first processor, "Dry/Wet" at a given value,
-- made on the JACK backend (the test's own JACK server, on its dummy
-- driver), so that the GUI later opens it on the same engine without asking.
--
-- Run by ardour7-lua, with the plug-in installed where Ardour looks for its
-- format (tests/ardour/plugin_format.lua reads the format from the
-- environment, as it does for tests/ardour):
--   ardour7-lua ardour_editor_session.lua SESSION_DIR SNAPSHOT DRY_WET
-- Prints "window P-ROUTE-PROCESSOR": the name under which Ardour's GUI keeps
-- the state of that processor's plug-in window.

local here = debug.getinfo(1, "S").source:match("^@(.*/)") or "./"
local check = dofile(here .. "../ardour/check.lua")
local format = dofile(here .. "../ardour/plugin_format.lua")

local sessionDir, snapshot, dryWet = arg[1], arg[2], tonumber(arg[3])
assert(sessionDir and snapshot and dryWet, "usage: ardour_editor_session.lua SESSION_DIR SNAPSHOT DRY_WET")

check.that(AudioEngine:set_backend("JACK", "", "") ~= nil, "select the JACK audio backend")
check.equal(AudioEngine:start(false), 0, "start the engine on the test's JACK server")
check.that(create_session(sessionDir, snapshot, 48000) ~= nil, "create a session in " .. sessionDir)

local track = Session:new_audio_track(2, 2, nil, 1, "Brimtone track", ARDOUR.PresentationInfo.max_order,
                                      ARDOUR.TrackMode.Normal, true):front()
local proc = format.newPlugin(Session)
check.that(not proc:isnil(), "Ardour instantiates the plug-in with ID " .. format.id)
check.equal(track:add_processor_by_index(proc, 0, nil, true), 0, "add the plug-in to the track")
check.equal(proc:to_insert():plugin(0):name(), format.pluginName, "instance name")
check.that(ARDOUR.LuaAPI.set_processor_param(proc, 0, dryWet), "set Dry/Wet")

print(string.format("window P-%s-%s", track:to_stateful():id():to_s(), proc:to_stateful():id():to_s()))
check.equal(Session:save_state("", false, false, false, false, false), 0, "save the session")
track, proc = nil, nil
check.closeSession()
