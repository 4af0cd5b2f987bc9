-- Builds the session that Ardour exports through Brimtone, exports it, and
-- prepares and checks plughost's render of the same audio, so that both hosts
-- render the same samples with the same "Dry/Wet" changes.
--
--   ardour7-lua export_session.lua record SESSION_DIR
--     Creates a session with a stereo track, records a short take from the
--     Dummy backend's generator (only to obtain a region and its two audio
--     files from Ardour itself), places and trims the region, turns every fade
--     off, adds Brimtone with "Dry/Wet" automation (steps at block starts) and
--     saves.
--   ardour7-lua export_session.lua sources SESSION_DIR
--     Overwrites the two audio files of the saved session's region with the
--     test signal.
--   ardour7-lua export_session.lua export SESSION_DIR ARDOUR_EXPORT
--     Exports the session range as a 32-bit float WAV file with Ardour's own
--     export (the one its export dialog runs), through the master bus.
--   ardour7-lua export_session.lua silence ARDOUR_EXPORT ZEROS SET_ARGS
--     Finds where the plug-in's blocks started in the export, and writes the
--     silence that plughost renders to find the noise generators' phase, and
--     the plughost arguments of the starting "Dry/Wet".
--   ardour7-lua export_session.lua inputs ARDOUR_EXPORT ZEROS_RENDERED HOST_INPUT AUTOMATE_ARGS LEAD
--     Finds how many frames the plug-in had processed in Ardour before the
--     session's first frame, and writes plughost's input (that much silence,
--     then the session's audio) and its --automate arguments.
--   ardour7-lua export_session.lua compare ARDOUR_EXPORT HOST_OUTPUT HOST_CONSTANT LEAD
--     Compares the export with plughost's render bit for bit, and with its
--     render at the starting "Dry/Wet" to show where the automation acted.
--
-- Block alignment. Ardour's export runs the Dummy backend with 1024-frame
-- periods, and the plug-in processes one block per period; where the blocks
-- fall on the session's timeline is seen in the export itself. The region
-- begins with a rising ramp: in each block of the ramp, the block's last
-- sample is its loudest and also the loudest of its tail, so Brimtone holds
-- one constant gain through the block, 1 / (that sample), and the ratio of
-- output to input jumps where a block begins. The automation steps lie on
-- the block starts that Ardour's export has always shown (multiples of 1024);
-- an export whose blocks start elsewhere fails.
--
-- The noise generators. Near-silent input is replaced by the generators'
-- noise, and the 32-bit output is dithered with it, so every sample depends
-- on how many frames the plug-in has processed since it was made. In Ardour
-- that count includes the periods the engine ran before the export, a number
-- that depends on timing. Silence processed in whole blocks leaves nothing
-- but the generators' phase behind, so the export's silent stretch before
-- the region is looked up in plughost's render of a long silence: where it
-- matches, bit for bit, tells the count. plughost's input then starts with
-- that much silence, and every sample of the export is compared exactly,
-- near-silent passages and dither included.

local here = debug.getinfo(1, "S").source:match("^@(.*/)") or "./"
local check = dofile(here .. "check.lua")
local wav = dofile(here .. "wav.lua")
local format = dofile(here .. "plugin_format.lua")

local kRate = 48000
-- The engine's period, and the plug-in's own blocks: the period, unless the
-- plug-in renders in fixed blocks of its own (Brimtone Steady's 512 frames,
-- BRIMTONE_PLUGIN_BLOCK), which plughost's reference render then uses too.
local kPeriod = 1024
local kBlock = tonumber(os.getenv("BRIMTONE_PLUGIN_BLOCK") or "") or kPeriod
-- A plug-in with latency (a fixed block of its own is its latency) gets its
-- input that much earlier than the session's time, which Ardour's latency
-- compensation lines up again at the output; automation, though, reaches it
-- at the session's time, so a step acts on the input that much later.
local kAutomationDelay = kBlock ~= kPeriod and kBlock or 0
local kRegionStart = 8704       -- session frame where the region begins
local kRampLength = 2560         -- the alignment ramp: two whole blocks of it
local kMusicLength = 16884       -- 16 blocks and a part of one
local kRegionLength = kRampLength + kMusicLength
local kMusicStart = kRegionStart + kRampLength
local kSessionEnd = kRegionStart + kRegionLength + 2 * kPeriod
local kTrack = "Brimtone track"
local kSnapshot = "brimtone" -- not "export": the session folder has an export/ directory
-- plughost's silence covers this many periods of Ardour running the plug-in
-- before the export (about 64 s).
local kSearchPeriods = 3000

-- "Dry/Wet" automation: the starting value, then steps at block starts, with
-- values that are not exact in binary (0.3), both ends, and a step inside the
-- near-silent passage.
local kDryWet = 0.625
local kAutomation = {
    { 0, kDryWet },
    { 12288, 0.3 },
    { 14336, 1.0 },
    { 16384, 0.0 },
    { 17408, 0.1 },
    { 20480, 0.875 },
    { 24576, 0.3 },
}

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

-- A near-silent passage in the music (frames [first, last)): samples below
-- the plug-in's silence threshold (zeros of both signs, subnormals, tiny
-- normal values) that it replaces with noise, and some just above it.
local kQuietFirst, kQuietLast = 4200, 5800
local kQuietValues = { 0.0, -0.0, 1e-30, -3e-25, 1e-40, -1.4e-45, 1.1e-23, 1.3e-23, -2e-23 }

local function envelopeAt(points, n)
    for i = 2, #points do
        local a, b = points[i - 1], points[i]
        if n <= b[1] then return a[2] + (b[2] - a[2]) * (n - a[1]) / (b[1] - a[1]) end
    end
    return points[#points][2]
end

-- The region's samples, per channel, rounded to single precision as the
-- files store them: the alignment ramp, then the music.
local function testSignal()
    local channels = {}
    for c, voice in ipairs(kVoices) do
        local samples = {}
        local low, high = voice.ramp[1], voice.ramp[2]
        for n = 0, kRampLength - 1 do
            samples[#samples + 1] = wav.toFloat(low + (high - low) * n / (kRampLength - 1))
        end
        local w = 2 * math.pi * voice.frequency / kRate
        for n = 0, kMusicLength - 1 do
            local x
            if n >= kQuietFirst and n < kQuietLast then
                x = kQuietValues[(n + c) % #kQuietValues + 1]
            else
                x = envelopeAt(voice.envelope, n)
                    * (0.8 * math.sin(w * n + voice.phase) + 0.3 * math.sin(2.01 * w * n + 2 * voice.phase))
            end
            samples[#samples + 1] = wav.toFloat(x)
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
    check.equal(Session:get_block_size(), kPeriod, "engine period")

    local track = Session:new_audio_track(2, 2, nil, 1, kTrack, ARDOUR.PresentationInfo.max_order,
                                          ARDOUR.TrackMode.Normal, true):front()
    track:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
    Session:maybe_enable_record(false)
    Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
    local waited = 0
    while Session:transport_sample() < kRegionLength + kPeriod and waited < 200 do
        ARDOUR.LuaAPI.usleep(50000)
        waited = waited + 1
    end
    -- The take ends while the transport still rolls: the track is disarmed
    -- and recording turned off (a punch out), and only then is the
    -- transport stopped. Disarming after the stop raced with Ardour's own
    -- end of the take (its stop work and the return to the start): now and
    -- then (1 run in 180 under load) it recorded a second, empty pass, a
    -- region of 0 frames at frame 0 whose files start where the take ends.
    track:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
    Session:disable_record(false, false)
    local punched = 0
    while (Session:actively_recording() or track:rec_enable_control():get_value() ~= 0) and punched < 500 do
        ARDOUR.LuaAPI.usleep(10000)
        punched = punched + 1
    end
    check.that(not Session:actively_recording(), "recording ends while the transport rolls")
    Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
    while Session:transport_rolling() and waited < 300 do
        ARDOUR.LuaAPI.usleep(50000)
        waited = waited + 1
    end
    -- Ardour makes the take's region once the transport has stopped.
    local playlist = track:playlist()
    local settled = 0
    while playlist:region_list():size() == 0 and settled < 100 do
        ARDOUR.LuaAPI.usleep(50000)
        settled = settled + 1
    end
    ARDOUR.LuaAPI.usleep(200000)

    local regions = playlist:region_list()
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

    -- The automation: steps (discrete interpolation) at sample positions
    -- (the plug-in was made with its automation in audio time, not beats),
    -- played back.
    local list, control = ARDOUR.LuaAPI.plugin_automation(proc, 0)
    check.that(not list:isnil(), "the plug-in's Dry/Wet can be automated")
    check.that(control:set_interpolation(Evoral.InterpolationStyle.Discrete), "Dry/Wet automation in steps")
    control:clear_list()
    for _, point in ipairs(kAutomation) do
        control:add(Temporal.timepos_t(point[1]), point[2], false, false)
    end
    check.equal(control:size(), #kAutomation, "automation points")
    for k, point in ipairs(kAutomation) do
        if k > 1 then
            check.equal(control:eval(Temporal.timepos_t(point[1] - 1)), kAutomation[k - 1][2],
                        string.format("automation at session frame %d", point[1] - 1))
        end
        check.equal(control:eval(Temporal.timepos_t(point[1])), point[2],
                    string.format("automation at session frame %d", point[1]))
    end
    local insert = proc:to_insert()
    local number = insert:plugin(0):nth_parameter(0, true)
    local automation = insert:to_automatable():automation_control(
        Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, number), false)
    check.that(not automation:isnil(), "the plug-in's Dry/Wet control")
    automation:set_automation_state(ARDOUR.AutoState.Play)
    check.equal(automation:automation_state(), ARDOUR.AutoState.Play, "Dry/Wet automation plays")

    check.equal(Session:save_state("", false, false, false, false, false), 0, "save the session")
    track, playlist, regions, region, audioRegion, config, proc, list, control, insert, automation = nil, nil, nil,
        nil, nil, nil, nil, nil, nil, nil, nil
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

-- The export format (32-bit float WAV at the session's rate, no dither, no
-- normalising, nothing trimmed or added) and a preset naming it, in the
-- user's export folder, where Ardour's export looks for them.
local kFormatId = "6b7c3e0a-5d2f-4f3e-9a41-2c8e5b1d7f60"
local kPresetId = "0f3d9a64-8c21-4b7e-a5d0-93e1c4b2f8a7"
local kFormatXml = [[<?xml version="1.0" encoding="UTF-8"?>
<ExportFormatSpecification name="Brimtone test float" id="]] .. kFormatId .. [[" with-cue="false" with-toc="false" with-mp4chaps="false" command="" analyse="false" soundcloud-upload="false">
  <Encoding id="F_WAV" type="T_Sndfile" extension="wav" name="WAV" has-sample-format="true" channel-limit="256"/>
  <SampleRate rate="1"/>
  <SRCQuality quality="SRC_SincBest"/>
  <EncodingOptions>
    <Option name="sample-format" value="SF_Float"/>
    <Option name="dithering" value="D_None"/>
    <Option name="tag-metadata" value="false"/>
    <Option name="tag-support" value="false"/>
    <Option name="broadcast-info" value="false"/>
  </EncodingOptions>
  <Processing>
    <Normalize enabled="false" loudness="no" dbfs="0" lufs="-23" dbtp="-1"/>
    <Silence>
      <Start>
        <Trim enabled="false"/>
        <Add enabled="false">
          <Duration format="Timecode" hours="0" minutes="0" seconds="0" frames="0"/>
        </Add>
      </Start>
      <End>
        <Trim enabled="false"/>
        <Add enabled="false">
          <Duration format="Timecode" hours="0" minutes="0" seconds="0" frames="0"/>
        </Add>
      </End>
    </Silence>
  </Processing>
</ExportFormatSpecification>
]]
local kPresetXml = [[<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="]] .. kPresetId .. [[" name="Brimtone test float">
  <ExportFormat id="]] .. kFormatId .. [["/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="label" enabled="1"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="0"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
]]

local function export(sessionDir, exportFile)
    local configHome = os.getenv("XDG_CONFIG_HOME")
    check.that(configHome ~= nil and configHome ~= "", "XDG_CONFIG_HOME names the test's configuration folder")
    local exportConfig = configHome .. "/ardour7/export"
    check.that(os.execute("mkdir -p '" .. exportConfig .. "'"), "create " .. exportConfig)
    check.writeFile(exportConfig .. "/brimtone-test-float.format", kFormatXml)
    check.writeFile(exportConfig .. "/brimtone-test-float.preset", kPresetXml)

    local folder = exportFile:match("^(.*)/[^/]+$") .. "/export-out"
    check.that(os.execute("rm -rf '" .. folder .. "' && mkdir -p '" .. folder .. "'"), "create " .. folder)
    check.startEngine()
    check.that(load_session(sessionDir, kSnapshot) ~= nil, "open the session")
    local exporter = Session:simple_export()
    check.that(exporter:set_preset(kPresetId), "Ardour takes the export preset")
    exporter:set_folder(folder)
    exporter:set_name("brimtone")
    exporter:set_range(0, kSessionEnd)
    check.that(exporter:check_outputs(), "the master bus has outputs to export")
    check.that(exporter:run_export(), "Ardour exports the session range")
    exporter = nil
    check.closeSession()

    local listing = io.popen("ls '" .. folder .. "'")
    local names = {}
    for name in listing:lines() do names[#names + 1] = name end
    listing:close()
    check.equal(#names, 1, "files exported")
    check.that(os.rename(folder .. "/" .. names[1], exportFile), "move the export to " .. exportFile)
    print("Wrote " .. exportFile)
end

local function readExport(exportFile)
    local exported, rate = wav.read(exportFile)
    check.equal(rate, kRate, "export sample rate")
    check.equal(#exported, 2, "export channels")
    check.equal(#exported[1], kSessionEnd, "exported frames")
    return exported
end

-- The session frame of a block start, from the ramps; checks that the blocks
-- are a period apart and that every automation step lies on a block start.
local function blockOffset(exported, signal)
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
    check.that(regular, "block starts in the ramps are a block apart: left " .. seen
                        .. ", right " .. table.concat(starts[2], " "))
    local offset = starts[1][1] % kBlock
    print(string.format("ok: the plug-in's blocks start at session frames %d + %d k", offset, kBlock))
    for _, point in ipairs(kAutomation) do
        check.that(point[1] % kBlock == offset,
                   string.format("the automation step at session frame %d starts a block", point[1]))
    end
    return offset
end

local function writeLines(path, lines)
    check.writeFile(path, table.concat(lines, "\n") .. "\n")
end

-- The value as text that reads back as the same double.
local function exact(value)
    return string.format("%.17g", value)
end

local function silence(exportFile, zerosFile, setArgs)
    blockOffset(readExport(exportFile), testSignal())
    wav.writeSilence(zerosFile, 2, kSearchPeriods * kPeriod + kSessionEnd, kRate)
    writeLines(setArgs, { "--set", "Dry/Wet=" .. exact(kDryWet) })
    print(string.format("Wrote %s: %d frames of silence", zerosFile, kSearchPeriods * kPeriod + kSessionEnd))
end

-- The frames the plug-in processed in Ardour before session frame 0: where
-- the export's silent stretch before the region appears, bit for bit, in
-- plughost's render of silence that started with the same instance state.
local function leadIn(exportFile, zerosRendered, offset)
    local exported = wav.dataOf(exportFile)
    local rendered = wav.dataOf(zerosRendered)
    check.that(exported.bits == 32 and rendered.bits == 32 and exported.channels == 2 and rendered.channels == 2,
               "both files hold stereo 32-bit floats")
    -- Two whole blocks of silence; the block that holds the region's first
    -- frame is not silent as a whole.
    local frameBytes = 8
    local windowEnd = kRegionStart - (kRegionStart - offset) % kBlock
    local windowStart = windowEnd - 2 * kBlock
    local window = exported.data:sub(windowStart * frameBytes + 1, windowEnd * frameBytes)
    local key = window:sub(1, 128 * frameBytes)
    local found = {}
    local from = 1
    while true do
        local at = rendered.data:find(key, from, true)
        if not at then break end
        from = at + 1
        if (at - 1) % frameBytes == 0 then
            local lead = (at - 1) // frameBytes - windowStart
            if lead >= 0 and (lead + offset) % kBlock == 0
                and rendered.data:sub(at, at + #window - 1) == window then
                found[#found + 1] = lead
            end
        end
    end
    check.equal(#found, 1, "places in plughost's rendered silence that match the export's silence before the region")
    local lead = found[1]
    print(string.format("ok: the plug-in processed %d frames (%d periods and %d frames) in Ardour before session frame 0",
                        lead, lead // kPeriod, lead % kPeriod))
    return lead
end

local function inputs(exportFile, zerosRendered, hostInput, automateArgs, leadFile)
    local signal = testSignal()
    local offset = blockOffset(readExport(exportFile), signal)
    local lead = leadIn(exportFile, zerosRendered, offset)
    local host = { {}, {} }
    for c = 1, 2 do
        for _ = 1, kRegionStart do host[c][#host[c] + 1] = 0.0 end
        for i = 1, kRegionLength do host[c][#host[c] + 1] = signal[c][i] end
        for _ = 1, kSessionEnd - kRegionStart - kRegionLength do host[c][#host[c] + 1] = 0.0 end
    end
    wav.write(hostInput, host, kRate, 32, lead)
    local args = {}
    for _, point in ipairs(kAutomation) do
        args[#args + 1] = "--automate"
        args[#args + 1] = string.format("%d:Dry/Wet=%s", lead + point[1] + (point[1] > 0 and kAutomationDelay or 0),
                                        exact(point[2]))
    end
    writeLines(automateArgs, args)
    writeLines(leadFile, { tostring(lead) })
end

local function compare(exportFile, hostOutput, hostConstant, leadFile)
    local exported = readExport(exportFile)
    local signal = testSignal()
    local lead = tonumber(check.readFile(leadFile):match("%d+"))
    local function session(path)
        local rendered, rate = wav.read(path)
        check.equal(rate, kRate, "sample rate of " .. path)
        check.equal(#rendered, 2, "channels of " .. path)
        check.equal(#rendered[1], lead + kSessionEnd, "frames of " .. path)
        local out = { {}, {} }
        for c = 1, 2 do
            for f = 1, kSessionEnd do out[c][f] = rendered[c][lead + f] end
        end
        return out
    end
    local host = session(hostOutput)
    local constant = session(hostConstant)

    -- The plug-in must have changed the audio, or the comparison shows only
    -- that both hosts passed it through.
    local changed, quiet = 0, 0
    for c = 1, 2 do
        for i = 1, kRegionLength do
            if wav.bits(host[c][kRegionStart + i]) ~= wav.bits(signal[c][i]) then changed = changed + 1 end
            if math.abs(signal[c][i]) < 1.18e-23 then quiet = quiet + 1 end
        end
    end
    check.that(changed > kRegionLength, string.format("Brimtone changed %d of %d samples", changed, 2 * kRegionLength))
    check.that(quiet > 1000, string.format("the region holds %d near-silent samples", quiet))

    -- Every sample of the export, bit for bit.
    local mismatches, first = 0, nil
    for c = 1, 2 do
        for f = 1, kSessionEnd do
            local a, b = exported[c][f], host[c][f]
            if wav.bits(a) ~= wav.bits(b) then
                mismatches = mismatches + 1
                if not first or f < first.frame then
                    first = { frame = f, text = string.format("channel %d, session frame %d: Ardour %.9g, plughost %.9g",
                                                              c, f - 1, a, b) }
                end
            end
        end
    end
    if first then io.stderr:write("first difference at " .. first.text .. "\n") end
    check.equal(mismatches, 0, string.format("samples of the %d exported frames that differ between Ardour's export "
                                             .. "and plughost", kSessionEnd))

    -- The automation acted where it was written: the export equals the
    -- render at the starting value up to the first step, and differs from
    -- it from the step's first frame on.
    local firstChange
    for f = 1, kSessionEnd do
        if wav.bits(exported[1][f]) ~= wav.bits(constant[1][f]) or wav.bits(exported[2][f]) ~= wav.bits(constant[2][f]) then
            firstChange = f - 1
            break
        end
    end
    check.equal(firstChange, kAutomation[2][1] + kAutomationDelay,
                "first session frame where the automation changed the export")
    print("export comparison: all checks passed")
end

local mode = arg[1]
if mode == "record" then
    record(arg[2])
elseif mode == "sources" then
    sources(arg[2])
elseif mode == "export" then
    export(arg[2], arg[3])
elseif mode == "silence" then
    silence(arg[2], arg[3], arg[4])
elseif mode == "inputs" then
    inputs(arg[2], arg[3], arg[4], arg[5], arg[6])
elseif mode == "compare" then
    compare(arg[2], arg[3], arg[4], arg[5])
else
    error("usage: export_session.lua record|sources|export|silence|inputs|compare ...")
end
