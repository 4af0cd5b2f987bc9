-- Builds the session that ardour7-export plays through Brimtone, and the
-- matching input for plughost, so that both hosts render the same audio.
--
--   ardour7-lua export_session.lua record SESSION_DIR
--     Creates a session with a stereo track, records a short take from the
--     Dummy backend's generator (only to obtain a region and its two audio
--     files from Ardour itself), places and trims the region, turns every fade
--     off, adds Brimtone at "Dry/Wet" 0.625 and saves.
--   ardour7-lua export_session.lua sources SESSION_DIR
--     Overwrites the two audio files of the saved session's region with the
--     test signal.
--   ardour7-lua export_session.lua inputs ARDOUR_EXPORT HOST_INPUT HOST_INPUT64
--     Finds where the plug-in's blocks started in Ardour's export, and writes
--     the test signal, preceded by the silence that lines plughost's blocks
--     up with Ardour's, as the stereo plughost input, in 32-bit and in 64-bit
--     floats.
--   ardour7-lua export_session.lua compare ARDOUR_EXPORT HOST_OUTPUT HOST_OUTPUT64
--     Compares the exported region with plughost's 32-bit output, bit for bit,
--     using its 64-bit output to find the few samples where the dither
--     decides between two neighbouring values.
--
-- Block alignment. ardour7-export runs the Dummy backend with 1024-frame
-- periods, and the plug-in processes one block per period. Where those
-- blocks fall on the session's timeline depends on how the export pre-roll
-- ended: usually the last pre-roll period is split into 768 frames of
-- pre-roll and the first 256 frames of the export, but not always (752 and
-- 272 have been seen). So the region begins with a rising ramp that shows the
-- block starts in the export itself: in each block of the ramp, the block's
-- last sample is its loudest and also the loudest of its tail, so Brimtone
-- holds one constant gain through the block, 1 / (that sample), and the
-- ratio of output to input jumps where a block begins. The plughost input
-- gets as much silence in front as puts its own block starts (multiples of
-- 1024) at the same frames.
--
-- The track's output is silent while the transport is stopped, and fades in
-- over about 4100 frames once the export rolls. The region starts at session
-- frame 8192, after that fade, and only the region's frames are compared.
-- Before the region the plug-in sees whole blocks of exact zeros in both
-- hosts, which leave its carried gains at the same values whatever happened
-- earlier. The test signal has no near-silent samples, so no output sample
-- depends on the phase of the plug-in's noise generators through the
-- near-silence substitute. Their phase still matters to the 32-bit dither,
-- which decides the rounding of a mixed value lying within about 1e-16
-- (relative) of a boundary between two floats, such as an exact tie. Limited
-- samples mixed with "Dry/Wet" 0.625, whose wet and dry shares are short
-- binary fractions, are often exact ties. The generators' phase in Ardour
-- depends on how many frames the pre-roll ran, so at those samples either
-- neighbour is accepted; the 64-bit render, which adds no dither, gives the
-- mixed value that tells where they are.

local here = debug.getinfo(1, "S").source:match("^@(.*/)") or "./"
local check = dofile(here .. "check.lua")
local wav = dofile(here .. "wav.lua")
local format = dofile(here .. "plugin_format.lua")

local kRate = 48000
local kBlock = 1024
local kRegionStart = 8192        -- session frame where the region begins
local kRampLength = 2560         -- the alignment ramp: two block starts or more
local kMusicLength = 16884       -- 16 blocks and a part of one
local kRegionLength = kRampLength + kMusicLength
local kSessionEnd = kRegionStart + kRegionLength + 2 * kBlock
local kDryWet = 0.625
local kTrack = "Brimtone track"
local kSnapshot = "brimtone" -- not "export": the session folder has an export/ directory

-- The music after the ramp: two partials per channel under a piecewise-linear
-- envelope that swells, drops to quiet passages and goes past full scale,
-- so that block peaks fall at many positions and the gain ramps both ways.
local kVoices = {
    { frequency = 220.0, phase = 0.37, ramp = { 0.1, 0.9 },
      envelope = { { 0, 0.02 }, { 1500, 0.9 }, { 3000, 0.05 }, { 5200, 1.7 }, { 7000, 0.3 },
                   { 9000, 0.001 }, { 11000, 0.6 }, { 13500, 1.2 }, { kMusicLength, 0.2 } } },
    { frequency = 331.0, phase = 1.21, ramp = { 0.15, 0.8 },
      envelope = { { 0, 0.5 }, { 800, 0.01 }, { 2600, 1.1 }, { 4100, 0.2 }, { 6900, 2.5 },
                   { 8000, 0.004 }, { 12000, 0.75 }, { kMusicLength, 0.05 } } },
}

local function envelopeAt(points, n)
    for i = 2, #points do
        local a, b = points[i - 1], points[i]
        if n <= b[1] then return a[2] + (b[2] - a[2]) * (n - a[1]) / (b[1] - a[1]) end
    end
    return points[#points][2]
end

local function toFloat(x)
    return string.unpack("<f", string.pack("<f", x))
end

-- The region's samples, per channel, rounded to single precision as the
-- files store them: the alignment ramp, then the music.
local function testSignal()
    local channels = {}
    for c, voice in ipairs(kVoices) do
        local samples = {}
        local low, high = voice.ramp[1], voice.ramp[2]
        for n = 0, kRampLength - 1 do
            samples[#samples + 1] = toFloat(low + (high - low) * n / (kRampLength - 1))
        end
        local w = 2 * math.pi * voice.frequency / kRate
        for n = 0, kMusicLength - 1 do
            local x = toFloat(envelopeAt(voice.envelope, n)
                              * (0.8 * math.sin(w * n + voice.phase) + 0.3 * math.sin(2.01 * w * n + 2 * voice.phase)))
            if math.abs(x) < 1e-12 then error("the test signal must not come near silence") end
            samples[#samples + 1] = x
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

    local proc = format.newPlugin(Session)
    check.that(not proc:isnil(), "Ardour instantiates the plug-in with ID " .. format.id)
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

local function sources(sessionDir)
    local signal = testSignal()
    for c, path in ipairs(regionFiles(sessionDir)) do
        local recorded, rate = wav.read(path)
        check.equal(#recorded, 1, "channels in " .. path)
        check.equal(rate, kRate, "sample rate of " .. path)
        -- Keep the file's length: the whole-file region Ardour keeps for it
        -- was saved with that length.
        local samples = recorded[1]
        check.that(#samples >= kRegionLength, "the take covers the region")
        for i = 1, #samples do samples[i] = signal[c][i] or 0.0 end
        wav.write(path, { samples }, kRate)
    end
end

local function readExport(exportFile)
    local exported, rate = wav.read(exportFile)
    check.equal(rate, kRate, "export sample rate")
    check.equal(#exported, 2, "export channels")
    check.equal(#exported[1], kSessionEnd, "exported frames")
    return exported
end

-- The silence plughost needs in front of session frame 0 so that its blocks
-- start where the plug-in's blocks started in Ardour's export.
local function hostLead(exported, signal)
    local starts = {}
    for c = 1, 2 do
        starts[c] = {}
        local previous
        for i = 1, kRampLength do
            local ratio = exported[c][kRegionStart + i] / signal[c][i]
            -- Block starts change the ratio by 10% or more; within a block it
            -- holds, or ramps by well under 1% a frame.
            if previous and math.abs(ratio - previous) > 0.02 * previous then
                -- The session frame of the block's first sample.
                starts[c][#starts[c] + 1] = kRegionStart + i - 1
            end
            previous = ratio
        end
    end
    local seen = table.concat(starts[1], " ")
    local regular = #starts[1] >= 2 and table.concat(starts[2], " ") == seen
    for k = 2, #starts[1] do
        regular = regular and starts[1][k] - starts[1][k - 1] == kBlock
    end
    if not regular then
        check.irregular("block starts in the ramps are not a period apart: left " .. seen
                        .. ", right " .. table.concat(starts[2], " "))
    end
    print("ok: block starts in both ramps: " .. seen)
    local lead = (-starts[1][1]) % kBlock
    print(string.format("ok: the plug-in's blocks start at session frames %d + %d k; plughost lead-in %d",
                        starts[1][1] % kBlock, kBlock, lead))
    return lead
end

-- Writes the plughost input twice: as 32-bit floats for the render that is
-- compared with Ardour, and as 64-bit floats (the same values) for a render
-- in double precision, whose output keeps the mixed values before rounding.
local function inputs(exportFile, hostInput, hostInput64)
    local signal = testSignal()
    local lead = hostLead(readExport(exportFile), signal)
    local host = { {}, {} }
    for c = 1, 2 do
        for i = 1, lead + kRegionStart do host[c][i] = 0.0 end
        for i = 1, kRegionLength do host[c][#host[c] + 1] = signal[c][i] end
        for _ = 1, kSessionEnd - kRegionStart - kRegionLength do host[c][#host[c] + 1] = 0.0 end
    end
    wav.write(hostInput, host, kRate, 32)
    wav.write(hostInput64, host, kRate, 64)
end

-- frexp's exponent of a single-precision value (mantissa in [0.5, 1)).
local function frexpExponent(x)
    if x == 0 then return 0 end
    local biased = (wav.bits(x) >> 23) & 0xFF
    if biased == 0 then -- subnormal
        local e, m = -126, math.abs(x) * 2.0 ^ 126
        while m < 0.5 do m, e = m * 2, e - 1 end
        return e
    end
    return biased - 126
end

-- The single-precision values the 32-bit output stage can give for the
-- mixed value y: y plus a dither term of at most 2^(e+62) * 2^31 * 3.553e-44
-- in magnitude, rounded. Almost always one value; two where y lies that
-- close to a rounding boundary, and then the noise generators decide.
local function outputCandidates(y)
    local reach = 2.0 ^ (frexpExponent(wav.toFloat(y)) + 62) * (2147483648.0 * 3.553e-44)
    return wav.toFloat(y - reach), wav.toFloat(y + reach)
end

local function compare(exportFile, hostOutput, hostOutput64)
    local exported = readExport(exportFile)
    local signal = testSignal()
    local lead = hostLead(exported, signal)

    local function region(path)
        local rendered, rate = wav.read(path)
        check.equal(rate, kRate, "sample rate of " .. path)
        check.equal(#rendered, 2, "channels of " .. path)
        local out = { {}, {} }
        for c = 1, 2 do
            for i = 1, kRegionLength do out[c][i] = rendered[c][lead + kRegionStart + i] end
        end
        return out
    end
    local host = region(hostOutput)
    local mixed = region(hostOutput64)

    -- The plug-in must have changed the audio, or the comparison shows only
    -- that both hosts passed it through.
    local changed = 0
    for c = 1, 2 do
        for i = 1, kRegionLength do
            if wav.bits(host[c][i]) ~= wav.bits(signal[c][i]) then changed = changed + 1 end
        end
    end
    check.that(changed > kRegionLength, string.format("Brimtone changed %d of %d samples", changed, 2 * kRegionLength))

    -- Every sample must be bit-identical in both hosts, except where the
    -- dither decides between two neighbouring values: there each host may
    -- give either, and nothing else. plughost's two renders must agree with
    -- each other everywhere.
    local undecided, inconsistent, mismatches, first = 0, 0, 0, nil
    local firstFrame, lastFrame
    local function note(text, i)
        first = first or text
        firstFrame = math.min(firstFrame or i, i)
        lastFrame = math.max(lastFrame or i, i)
    end
    for c = 1, 2 do
        for i = 1, kRegionLength do
            local a, b = exported[c][kRegionStart + i], host[c][i]
            local low, high = outputCandidates(mixed[c][i])
            local function allowed(v)
                return wav.bits(v) == wav.bits(low) or wav.bits(v) == wav.bits(high)
            end
            if wav.bits(low) ~= wav.bits(high) then undecided = undecided + 1 end
            if not allowed(b) then
                inconsistent = inconsistent + 1
                io.stderr:write(string.format("plughost's renders disagree at channel %d, region frame %d: "
                                              .. "32-bit %.9g, 64-bit mix %.17g\n", c, i - 1, b, mixed[c][i]))
            end
            if not allowed(a) or (wav.bits(low) == wav.bits(high) and wav.bits(a) ~= wav.bits(b)) then
                mismatches = mismatches + 1
                note(string.format("channel %d, region frame %d: Ardour %.9g, plughost %.9g, input %.9g",
                                   c, i - 1, a, b, signal[c][i]), i)
            end
        end
    end
    print(string.format("ok: %d samples lie within the dither's reach of a rounding boundary", undecided))
    check.equal(inconsistent, 0, "samples where plughost's 32-bit render is not its 64-bit mix rounded")
    if first then io.stderr:write("first difference at " .. first .. "\n") end
    -- Now and then Ardour splits one period of the export into two process
    -- calls. That changes the output of the block it splits and, through the
    -- carried gain, of the block after it, and nothing else. Differences
    -- confined to such a stretch call for another export; any others fail.
    if mismatches > 0 and lastFrame - firstFrame < 2 * kBlock then
        check.irregular(string.format("%d samples differ, all within region frames %d to %d",
                                      mismatches, firstFrame - 1, lastFrame - 1))
    end
    check.equal(mismatches, 0, string.format(
        "samples of the %d-frame region that differ between Ardour's export and plughost", kRegionLength))
    print("export comparison: all checks passed")
end

local mode = arg[1]
if mode == "record" then
    record(arg[2])
elseif mode == "sources" then
    sources(arg[2])
elseif mode == "inputs" then
    inputs(arg[2], arg[3], arg[4])
elseif mode == "compare" then
    compare(arg[2], arg[3], arg[4])
else
    error("usage: export_session.lua record|sources|inputs|compare ...")
end
