-- Builds the session that ardour7-export plays through Brimtone, and the
-- matching input for vst2host, so that both hosts render the same audio.
--
--   ardour7-lua export_session.lua record SESSION_DIR
--     Creates a session with a stereo track, records a short take from the
--     Dummy backend's generator (only to obtain a region and its two audio
--     files from Ardour itself), places and trims the region, turns every fade
--     off, adds Brimtone at "Dry/Wet" 0.625 and saves.
--   ardour7-lua export_session.lua inputs SESSION_DIR HOST_INPUT HOST_INPUT2
--     Overwrites the two audio files of the saved session's region with the
--     test signal, and writes the
--     same signal, preceded by silence, as the stereo vst2host input; the
--     second input has one more block of silence in front.
--   ardour7-lua export_session.lua compare ARDOUR_EXPORT HOST_OUTPUT [HOST_OUTPUT2]
--     Compares the exported region with vst2host's output, bit for bit.
--     A second vst2host output, rendered with one more block of lead-in
--     silence, must agree with the first on the whole region.
--
-- Timing, in frames at 48 kHz. ardour7-export runs the Dummy backend with
-- 1024-frame periods. Ardour 7.3 ends its export pre-roll with a split period:
-- 768 frames of pre-roll, then the first 256 frames of the export. The
-- plug-in's blocks therefore start at session frames 0, 256, 1280, 2304 ...
-- Feeding vst2host 768 frames of silence before session frame 0 makes its
-- 1024-frame blocks start at the same session frames.
--
-- The track's output is silent while the transport is stopped, and fades in
-- over about 4100 frames once the export rolls. The region starts at session
-- frame 8192, after that fade, and only the region's frames are compared.
-- Before the region the plug-in sees whole blocks of exact zeros in both
-- hosts, which leave its carried gains at the same values whatever happened
-- earlier. The test signal has no near-silent samples, so no output sample
-- depends on the phase of the plug-in's noise generators through the
-- near-silence substitute. The 32-bit dither could still move an output
-- sample whose mixed value lies within about 1e-16 (relative) of a rounding
-- boundary; the second vst2host render, whose generators run a block behind,
-- shows that no sample of this signal does.

local here = debug.getinfo(1, "S").source:match("^@(.*/)") or "./"
local check = dofile(here .. "check.lua")
local wav = dofile(here .. "wav.lua")

local kRate = 48000
local kBlock = 1024
local kHostLead = 768            -- vst2host frames before session frame 0
local kRegionStart = 8192        -- session frame where the region begins
local kRegionLength = 16884      -- 16 blocks and a part of one
local kSessionEnd = kRegionStart + kRegionLength + 2 * kBlock
local kDryWet = 0.625
local kTrack = "Brimtone track"
local kSnapshot = "brimtone" -- not "export": the session folder has an export/ directory
local kUniqueId = tostring((string.byte("b") << 24) | (string.byte("r") << 16)
                           | (string.byte("m") << 8) | string.byte("t"))

-- The test signal: two partials per channel under a piecewise-linear
-- envelope that swells, drops to quiet passages and goes past full scale,
-- so that block peaks fall at many positions and the gain ramps both ways.
local kVoices = {
    { frequency = 220.0, phase = 0.37,
      envelope = { { 0, 0.02 }, { 1500, 0.9 }, { 3000, 0.05 }, { 5200, 1.7 }, { 7000, 0.3 },
                   { 9000, 0.001 }, { 11000, 0.6 }, { 13500, 1.2 }, { kRegionLength, 0.2 } } },
    { frequency = 331.0, phase = 1.21,
      envelope = { { 0, 0.5 }, { 800, 0.01 }, { 2600, 1.1 }, { 4100, 0.2 }, { 6900, 2.5 },
                   { 8000, 0.004 }, { 12000, 0.75 }, { kRegionLength, 0.05 } } },
}

local function envelopeAt(points, n)
    for i = 2, #points do
        local a, b = points[i - 1], points[i]
        if n <= b[1] then return a[2] + (b[2] - a[2]) * (n - a[1]) / (b[1] - a[1]) end
    end
    return points[#points][2]
end

local function testSignal()
    local channels = {}
    for c, voice in ipairs(kVoices) do
        local samples = {}
        local w = 2 * math.pi * voice.frequency / kRate
        for n = 0, kRegionLength - 1 do
            local x = envelopeAt(voice.envelope, n)
                      * (0.8 * math.sin(w * n + voice.phase) + 0.3 * math.sin(2.01 * w * n + 2 * voice.phase))
            -- Rounded to single precision here, as the files store it.
            x = string.unpack("<f", string.pack("<f", x))
            if math.abs(x) < 1e-12 then error("the test signal must not come near silence") end
            samples[n + 1] = x
        end
        channels[c] = samples
    end
    return channels
end

local function record(sessionDir)
    local backend = check.startEngine()
    -- Any signal will do for the take; its samples are replaced afterwards.
    backend:set_device_name("Sine Wave")
    check.that(create_session(sessionDir, kSnapshot, kRate) ~= nil, "create a session in " .. sessionDir)
    check.equal(Session:get_block_size(), kBlock, "engine period")

    local track = Session:new_audio_track(2, 2, nil, 1, kTrack, ARDOUR.PresentationInfo.max_order,
                                          ARDOUR.TrackMode.Normal, true):front()
    track:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
    Session:maybe_enable_record(false)
    Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
    local waited = 0
    while Session:transport_sample() < kRegionLength + kBlock and waited < 200 do
        ARDOUR.LuaAPI.usleep(50000)
        waited = waited + 1
    end
    Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
    while Session:transport_rolling() and waited < 300 do
        ARDOUR.LuaAPI.usleep(50000)
        waited = waited + 1
    end
    Session:disable_record(false, false)
    track:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
    ARDOUR.LuaAPI.usleep(200000)

    local regions = track:playlist():region_list()
    check.equal(regions:size(), 1, "regions recorded")
    local region
    for r in regions:iter() do region = r end
    check.that(region:length():samples() >= kRegionLength, "the take is long enough")
    region:set_position(Temporal.timepos_t(kRegionStart))
    region:set_length(Temporal.timecnt_t(kRegionLength))
    check.equal(region:position():samples(), kRegionStart, "region position")
    check.equal(region:start():samples(), 0, "region start within its files")
    check.equal(region:length():samples(), kRegionLength, "region length")
    local audioRegion = region:to_audioregion()
    check.equal(audioRegion:n_channels(), 2, "region channels")
    audioRegion:set_fade_in_active(false)
    audioRegion:set_fade_out_active(false)
    audioRegion:set_envelope_active(false)
    check.equal(audioRegion:scale_amplitude(), 1.0, "region gain")

    local config = Session:cfg()
    config:set_use_region_fades(false)
    config:set_use_transport_fades(false)
    config:set_use_monitor_fades(false)
    Session:locations():session_range_location():set(Temporal.timepos_t(0), Temporal.timepos_t(kSessionEnd))
    check.equal(Session:current_start_sample(), 0, "session start")
    check.equal(Session:current_end_sample(), kSessionEnd, "session end")

    local proc = ARDOUR.LuaAPI.new_plugin(Session, kUniqueId, ARDOUR.PluginType.LXVST, "")
    check.that(not proc:isnil(), "Ardour instantiates the plug-in with unique ID " .. kUniqueId)
    check.equal(track:add_processor_by_index(proc, 0, nil, true), 0, "add the plug-in to the track")
    check.that(ARDOUR.LuaAPI.set_processor_param(proc, 0, kDryWet), "set Dry/Wet")
    check.equal(check.param(proc), kDryWet, "Dry/Wet")

    check.equal(Session:save_state("", false, false, false, false, false), 0, "save the session")
    track, regions, region, audioRegion, config, proc = nil, nil, nil, nil, nil, nil
    check.closeSession()
end

-- The audio files that the saved track's region plays, left then right.
local function regionFiles(sessionDir)
    local xml = check.readFile(sessionDir .. "/" .. kSnapshot .. ".ardour")
    local names = {}
    for attributes in xml:gmatch("<Source ([^>]*)>") do
        names[attributes:match('id="(%d+)"')] = attributes:match('name="([^"]*)"')
    end
    local playlist = xml:match('<Playlists>.-<Playlist [^>]*>(.-)</Playlist>')
    check.that(playlist ~= nil, "the saved session has a playlist")
    local region = playlist:match("<Region ([^>]*)>")
    check.that(region ~= nil, "the saved playlist has a region")
    local audioDir = sessionDir .. "/interchange/" .. sessionDir:match("([^/]+)/*$") .. "/audiofiles/"
    local files = {}
    for c = 0, 1 do
        local name = names[region:match("source%-" .. c .. '="(%d+)"')]
        check.that(name ~= nil, "the region names its source for channel " .. c)
        files[c + 1] = audioDir .. name
    end
    return files
end

local function inputs(sessionDir, hostInput, hostInput2)
    local signal = testSignal()
    for c, path in ipairs(regionFiles(sessionDir)) do
        local recorded, rate = wav.read(path)
        check.equal(#recorded, 1, "channels in " .. path)
        check.equal(rate, kRate, "sample rate of " .. path)
        -- Keep the file's length: the whole-file region Ardour keeps for it
        -- was saved with that length.
        local samples = recorded[1]
        for i = 1, #samples do samples[i] = signal[c][i] or 0.0 end
        wav.write(path, { samples }, kRate)
    end
    for path, lead in pairs({ [hostInput] = kHostLead, [hostInput2] = kHostLead + kBlock }) do
        local host = { {}, {} }
        for c = 1, 2 do
            for i = 1, lead + kRegionStart do host[c][i] = 0.0 end
            for i = 1, kRegionLength do host[c][#host[c] + 1] = signal[c][i] end
            for _ = 1, kSessionEnd - kRegionStart - kRegionLength do host[c][#host[c] + 1] = 0.0 end
        end
        wav.write(path, host, kRate)
    end
end

local function compare(exportFile, hostOutput, hostOutput2)
    local exported, exportRate = wav.read(exportFile)
    check.equal(exportRate, kRate, "export sample rate")
    check.equal(#exported, 2, "export channels")
    check.equal(#exported[1], kSessionEnd, "exported frames")
    local signal = testSignal()

    local function region(path, lead)
        local rendered, rate = wav.read(path)
        check.equal(rate, kRate, "sample rate of " .. path)
        check.equal(#rendered, 2, "channels of " .. path)
        local out = { {}, {} }
        for c = 1, 2 do
            for i = 1, kRegionLength do out[c][i] = rendered[c][lead + kRegionStart + i] end
        end
        return out
    end
    local host = region(hostOutput, kHostLead)

    -- The plug-in must have changed the audio, or the comparison shows only
    -- that both hosts passed it through.
    local changed = 0
    for c = 1, 2 do
        for i = 1, kRegionLength do
            if wav.bits(host[c][i]) ~= wav.bits(signal[c][i]) then changed = changed + 1 end
        end
    end
    check.that(changed > kRegionLength, string.format("Brimtone changed %d of %d samples", changed, 2 * kRegionLength))

    if hostOutput2 then
        local later = region(hostOutput2, kHostLead + kBlock)
        local differ = 0
        for c = 1, 2 do
            for i = 1, kRegionLength do
                if wav.bits(later[c][i]) ~= wav.bits(host[c][i]) then differ = differ + 1 end
            end
        end
        check.equal(differ, 0, "samples that depend on the noise generators' phase")
    end

    local mismatches, first = 0, nil
    for c = 1, 2 do
        for i = 1, kRegionLength do
            local a, b = exported[c][kRegionStart + i], host[c][i]
            if wav.bits(a) ~= wav.bits(b) then
                mismatches = mismatches + 1
                if not first then
                    first = string.format("channel %d, region frame %d: Ardour %.9g, vst2host %.9g, input %.9g",
                                          c, i - 1, a, b, signal[c][i])
                end
            end
        end
    end
    if first then io.stderr:write("first difference at " .. first .. "\n") end
    check.equal(mismatches, 0, string.format("samples of the %d-frame region that differ between Ardour's export and vst2host",
                                             kRegionLength))
    print("export comparison: all checks passed")
end

local mode = arg[1]
if mode == "record" then
    record(arg[2])
elseif mode == "inputs" then
    inputs(arg[2], arg[3], arg[4])
elseif mode == "compare" then
    compare(arg[2], arg[3], arg[4])
else
    error("usage: export_session.lua record|inputs|compare ...")
end
