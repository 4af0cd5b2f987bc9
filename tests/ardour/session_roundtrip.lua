-- Ardour keeps Brimtone's "Dry/Wet" across saving, closing and reopening a
-- session, and it does so through the plug-in's four-byte state chunk.
--
-- Run by ardour7-lua (Ardour's headless interpreter) on the "None (Dummy)"
-- audio backend, with the plug-in installed where Ardour looks for its
-- format (and, for VST, already scanned into Ardour's cache):
--   ardour7-lua session_roundtrip.lua SESSION_DIR PLUGIN_PATH
-- Exits non-zero on the first failed check.

local here = debug.getinfo(1, "S").source:match("^@(.*/)") or "./"
local check = dofile(here .. "check.lua")
local format = dofile(here .. "plugin_format.lua")

local sessionDir, pluginPath = arg[1], arg[2]
assert(sessionDir and pluginPath, "usage: session_roundtrip.lua SESSION_DIR PLUGIN_PATH")

local kSnapshot = "roundtrip"
local kTrack = "Brimtone track"
-- Not exact in binary: the single-precision value the plug-in holds
-- (0x3E99999A) must come back with the same bits, not just nearly.
local kSetValue = 0.3
local kSetBits = string.pack("<f", kSetValue)

-- The bits of a value as the plug-in holds it (single precision).
local function floatBits(value)
    return string.pack("<f", value)
end

check.startEngine()

-- Creating a session ---------------------------------------------------------
check.that(create_session(sessionDir, kSnapshot, 48000) ~= nil, "create a session in " .. sessionDir)

-- Ardour's plug-in list: Brimtone must be there in this format, under its
-- ID, with the identity the plug-in reports.
local info = format.listed(pluginPath)
check.that(info ~= nil, "Ardour lists " .. pluginPath .. " as a " .. format.label .. " plug-in with ID " .. format.id)
check.equal(info.name, "Brimtone", "listed name")
check.equal(info.creator, "marrowlynx", "listed creator")
if format.category then check.equal(info.category, format.category, "listed category") end
check.equal(info.n_inputs:n_audio(), 2, "listed audio inputs")
check.equal(info.n_outputs:n_audio(), 2, "listed audio outputs")

-- A stereo track with Brimtone as its first processor.
local track = Session:new_audio_track(2, 2, nil, 1, kTrack, ARDOUR.PresentationInfo.max_order,
                                      ARDOUR.TrackMode.Normal, true):front()
check.equal(track:n_inputs():n_audio(), 2, "track inputs")
check.equal(track:n_outputs():n_audio(), 2, "track outputs")

local proc = format.newPlugin(Session)
check.that(not proc:isnil(), "Ardour instantiates the plug-in with ID " .. format.id)
check.equal(track:add_processor_by_index(proc, 0, nil, true), 0, "add the plug-in to the track")
check.that(not track:nth_plugin(0):isnil(), "the track holds the plug-in")

local insert = proc:to_insert()
local plugin = insert:plugin(0)
check.equal(plugin:name(), "Brimtone", "instance name")
check.equal(plugin:maker(), "marrowlynx", "instance maker")
check.equal(insert:input_streams():n_audio(), 2, "plug-in insert fed with 2 channels")
check.equal(insert:output_streams():n_audio(), 2, "plug-in insert gives 2 channels")
check.equal(plugin:parameter_count(), format.parameterCount or 1, "parameter count")
local _, descriptor = plugin:get_parameter_descriptor(format.dryWetIndex or 0, ARDOUR.ParameterDescriptor())
check.equal(descriptor[2].label, "Dry/Wet", "parameter name")
check.that(plugin:parameter_is_input(format.dryWetIndex or 0), "Dry/Wet is an input")
-- The gain meter, where the format has one: Ardour takes it as an output,
-- which its generic plug-in window shows as a meter, not a control.
if format.meterIndex then
    local _, meter = plugin:get_parameter_descriptor(format.meterIndex, ARDOUR.ParameterDescriptor())
    check.equal(meter[2].label, "Gain", "meter name")
    check.that(plugin:parameter_is_output(format.meterIndex), "the meter is an output")
    check.that(not plugin:parameter_is_input(format.meterIndex), "the meter is no input")
end
check.equal(check.param(proc), 0.0, "Dry/Wet of a new instance")

check.that(ARDOUR.LuaAPI.set_processor_param(proc, 0, kSetValue), "set Dry/Wet")
check.equal(floatBits(check.param(proc)), kSetBits, "Dry/Wet bits read back before saving")

check.equal(Session:save_state("", false, false, false, false, false), 0, "save the session")
info, track, proc, insert, plugin, descriptor = nil, nil, nil, nil, nil, nil
check.closeSession()

-- What Ardour saved: the plug-in's own state, the four bytes of a
-- little-endian single-precision 0.3 (0x3E99999A), inside a base64 chunk.
-- Formats whose hosts save parameter values themselves (LV2) keep no state
-- of ours in the session.
local sessionFile = sessionDir .. "/" .. kSnapshot .. ".ardour"
local xml = check.readFile(sessionFile)
local chunks = format.stateOf and format.savedChunks(xml)
if chunks then
    check.equal(#chunks, 1, "state chunks saved for the plug-in")
    check.equal(format.stateOf(check.base64Decode(chunks[1])), kSetBits, "saved state bytes")
end

if format.savedPortValue then
    check.equal(floatBits(tonumber(format.savedPortValue(xml))), kSetBits, "saved control port value's bits")
end

-- Reopening: the value must come back exactly, bit for bit.
local function reopenedValue(snapshot)
    check.that(load_session(sessionDir, snapshot) ~= nil, "open snapshot " .. snapshot)
    local route = Session:route_by_name(kTrack)
    check.that(not route:isnil(), "track present after reopening " .. snapshot)
    local reopened = route:nth_plugin(0)
    check.that(not reopened:isnil(), "plug-in present after reopening " .. snapshot)
    check.equal(reopened:to_insert():plugin(0):name(), "Brimtone", "plug-in after reopening")
    local value = check.param(reopened)
    route, reopened = nil, nil
    check.closeSession()
    return value
end
check.equal(floatBits(reopenedValue(kSnapshot)), kSetBits, "Dry/Wet bits after reopening")

-- The saved file also lists the parameter's value outside the state. Give
-- Ardour snapshots whose state alone says something else: the reopened
-- instance must follow the state, and the plug-in clamps what it holds.
if chunks then
    local cases = {
        { stored = 0.375, expected = 0.375 },
        { stored = 0.7, expected = 0.7 },
        { stored = 1.5, expected = 1.0 },
        { stored = -0.25, expected = 0.0 },
    }
    for i, case in ipairs(cases) do
        local snapshot = "state" .. i
        local chunk = format.withState(check.base64Decode(chunks[1]), string.pack("<f", case.stored))
        local edited, count = xml:gsub(check.escapePattern(chunks[1]), check.base64Encode(chunk))
        check.equal(count, 1, "state replaced in snapshot " .. snapshot)
        check.writeFile(sessionDir .. "/" .. snapshot .. ".ardour", edited)
        check.equal(floatBits(reopenedValue(snapshot)), floatBits(case.expected),
                    string.format("Dry/Wet bits restored from a state holding %g", case.stored))
    end
end

print("session round trip: all checks passed")
