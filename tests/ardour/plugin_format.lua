-- How Ardour knows Brimtone in each plug-in format: the plug-in type it is
-- listed and created under, the ID it is created by, and where a saved
-- session keeps the plug-in's own state.
--
-- ardour_test.sh chooses the format through the environment:
--   BRIMTONE_FORMAT       vst2 (the default), vst3 or lv2
--   BRIMTONE_PLUGIN_ID    the ID Ardour lists the plug-in under (for vst2,
--                         'brmt' unless given)
--   BRIMTONE_PLUGIN_NAME  the name it announces (Brimtone unless given)

local kFourCC = tostring((string.byte("b") << 24) | (string.byte("r") << 16)
                         | (string.byte("m") << 8) | string.byte("t"))

-- A VST3 chunk in a session is a preset blob: "VST3", a 32-bit version, the
-- class ID in 32 characters and the 64-bit offset of a list of entries
-- ("List", a 32-bit count, then per entry a four-character ID, a 64-bit
-- offset and a 64-bit size, all little-endian). The entry "Comp" holds the
-- component's state.
local function vst3ComponentEntry(blob)
    assert(blob:sub(1, 4) == "VST3", "a VST3 preset blob starts with VST3")
    local listOffset = string.unpack("<i8", blob, 41)
    assert(blob:sub(listOffset + 1, listOffset + 4) == "List", "the preset blob has an entry list")
    local count = string.unpack("<i4", blob, listOffset + 5)
    for i = 0, count - 1 do
        local at = listOffset + 9 + i * 20
        local id, offset, size = string.unpack("<c4i8i8", blob, at)
        if id == "Comp" then return offset, size end
    end
    error("the preset blob holds no component state")
end

local formats = {
    vst2 = {
        type = ARDOUR.PluginType.LXVST,
        label = "Linux VST",
        processorType = "lxvst",
        id = kFourCC,       -- 'brmt', first character in the most significant byte
        category = "Effect",
        pathIsModule = true, -- Ardour lists the library file itself
        -- The base64 chunks saved for the plug-in in a session file.
        -- What Ardour's scanner caches: the record naming the library, and
        -- the fields of the one plug-in in it.
        cache = {
            record = "VST2Cache",
            pathAttribute = "binary",
            info = "VST2Info",
            fields = {
                { "name", "Brimtone" },
                { "creator", "marrowlynx" },
                { "category", "Effect" },
                { "n_inputs", "2" },
                { "n_outputs", "2" },
                { "n_midi_inputs", "0" },
                { "n_midi_outputs", "0" },
                { "is_instrument", "0" },
                -- Ardour refuses a VST 2 plug-in that cannot process in
                -- replacing mode; "1" here is the scanner's acceptance.
                { "can_process_replace", "1" },
                { "has_editor", "0" },
            },
        },
        -- The saved chunk is the plug-in's own state.
        stateOf = function(chunk) return chunk end,
        withState = function(_, state) return state end,
    },
    vst3 = {
        type = ARDOUR.PluginType.VST3,
        label = "VST3",
        processorType = "vst3",
        category = "Fx|Dynamics",
        -- "Dry/Wet" and the gain meter, a read-only output parameter.
        parameterCount = 2,
        meterIndex = 1,
        pathIsModule = false,
        stateOf = function(chunk)
            local offset, size = vst3ComponentEntry(chunk)
            return chunk:sub(offset + 1, offset + size)
        end,
        withState = function(chunk, state)
            local offset, size = vst3ComponentEntry(chunk)
            assert(#state == size, "the replacement state has the saved state's size")
            return chunk:sub(1, offset) .. state .. chunk:sub(offset + size + 1)
        end,
        cache = {
            record = "VST3Cache",
            pathAttribute = "bundle",
            info = "VST3Info",
            fields = {
                { "name", "Brimtone" },
                { "vendor", "marrowlynx" },
                { "category", "Fx|Dynamics" },
                { "n_inputs", "2" },
                { "n_outputs", "2" },
                { "n_aux_inputs", "0" },
                { "n_aux_outputs", "0" },
                { "n_midi_inputs", "0" },
                { "n_midi_outputs", "0" },
            },
        },
    },
    lv2 = {
        type = ARDOUR.PluginType.LV2,
        label = "LV2",
        processorType = "lv2",
        category = "Limiter Plugin",
        -- Ardour numbers an LV2 plug-in's parameters by port: all six
        -- ports count, "Dry/Wet" is port 4 (after the audio ports) and the
        -- gain meter's control output port 5.
        parameterCount = 6,
        dryWetIndex = 4,
        meterIndex = 5,
        -- Ardour saves the control port's value itself, under its symbol.
        savedPortValue = function(xml) return xml:match('<Port symbol="dry_wet" value="([^"]*)"/>') end,
    },
}

local name = os.getenv("BRIMTONE_FORMAT") or "vst2"
local format = formats[name]
assert(format, "unknown plug-in format " .. name)
format.name = name
local id = os.getenv("BRIMTONE_PLUGIN_ID")
if id and id ~= "" then format.id = id end
format.pluginName = os.getenv("BRIMTONE_PLUGIN_NAME") or "Brimtone"
if format.pluginName == "" then format.pluginName = "Brimtone" end
-- The cached name is the one the plug-in announces.
for _, field in ipairs(format.cache and format.cache.fields or {}) do
    if field[1] == "name" then field[2] = format.pluginName end
end
-- The base64 chunks a session file saved for the plug-in, where the format
-- keeps a state of the plug-in's own there.
function format.savedChunks(xml)
    local chunks = {}
    local pattern = '<Processor ([^>]*type="' .. format.processorType .. '"[^>]*)>(.-)</Processor>'
    for attributes, body in xml:gmatch(pattern) do
        if attributes:find('unique-id="' .. format.id .. '"', 1, true) then
            for content in body:gmatch("<chunk[^>]*>([^<]*)</chunk>") do chunks[#chunks + 1] = content end
        end
    end
    return chunks
end

-- A VST3 plug-in is cached under its class ID, a VST 2.4 one under its ID.
if format.name == "vst3" then table.insert(format.cache.fields, 1, { "uid", format.id }) end
if format.name == "vst2" then table.insert(format.cache.fields, 1, { "id", format.id }) end
assert(format.id and format.id ~= "", "BRIMTONE_PLUGIN_ID must name the " .. format.label .. " plug-in")

-- The entry of Ardour's plug-in list for Brimtone in this format, or nil.
function format.listed(pluginPath)
    for pi in ARDOUR.LuaAPI.list_plugins():iter() do
        if pi.type == format.type and pi.unique_id == format.id
            and (not format.pathIsModule or pi.path == pluginPath) then
            return pi
        end
    end
    return nil
end

-- A new instance whose automation runs in audio time (sample positions),
-- so that automation points fall on exact frames.
function format.newPlugin(session)
    return ARDOUR.LuaAPI.new_plugin_with_time_domain(session, format.id, format.type, Temporal.TimeDomain.AudioTime, "")
end

return format
