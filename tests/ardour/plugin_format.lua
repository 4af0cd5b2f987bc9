-- How Ardour knows Brimtone in each plug-in format: the plug-in type it is
-- listed and created under, the ID it is created by, and where a saved
-- session keeps the plug-in's own state.
--
-- ardour_test.sh chooses the format through the environment:
--   BRIMTONE_FORMAT     vst2 (the default), vst3 or lv2
--   BRIMTONE_PLUGIN_ID  the ID Ardour lists the plug-in under (not for vst2)

local kFourCC = tostring((string.byte("b") << 24) | (string.byte("r") << 16)
                         | (string.byte("m") << 8) | string.byte("t"))

local formats = {
    vst2 = {
        type = ARDOUR.PluginType.LXVST,
        label = "Linux VST",
        processorType = "lxvst",
        id = kFourCC,       -- 'brmt', first character in the most significant byte
        category = "Effect",
        pathIsModule = true, -- Ardour lists the library file itself
        -- The base64 chunks saved for the plug-in in a session file.
        savedStates = function(xml, id)
            local chunks = {}
            for attributes, body in xml:gmatch('<Processor ([^>]*type="lxvst"[^>]*)>(.-)</Processor>') do
                if attributes:find('unique-id="' .. id .. '"', 1, true) then
                    for content in body:gmatch("<chunk[^>]*>([^<]*)</chunk>") do chunks[#chunks + 1] = content end
                end
            end
            return chunks
        end,
    },
    vst3 = {
        type = ARDOUR.PluginType.VST3,
        label = "VST3",
        processorType = "vst3",
    },
    lv2 = {
        type = ARDOUR.PluginType.LV2,
        label = "LV2",
        processorType = "lv2",
    },
}

local name = os.getenv("BRIMTONE_FORMAT") or "vst2"
local format = formats[name]
assert(format, "unknown plug-in format " .. name)
format.name = name
local id = os.getenv("BRIMTONE_PLUGIN_ID")
if id and id ~= "" then format.id = id end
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

function format.newPlugin(session)
    return ARDOUR.LuaAPI.new_plugin(session, format.id, format.type, "")
end

return format
