-- What Ardour's own VST scanner recorded about Brimtone in its cache file.
--
--   ardour7-lua check_cache.lua CACHE_FILE PLUGIN_PATH
-- Exits non-zero on the first failed check.

local here = debug.getinfo(1, "S").source:match("^@(.*/)") or "./"
local check = dofile(here .. "check.lua")

local cacheFile, pluginPath = arg[1], arg[2]
assert(cacheFile and pluginPath, "usage: check_cache.lua CACHE_FILE PLUGIN_PATH")

local xml = check.readFile(cacheFile)

local function attributes(element)
    local values = {}
    for name, value in element:gmatch('([%w_]+)="([^"]*)"') do values[name] = value end
    return values
end

local caches = {}
for element in xml:gmatch("<VST2Cache%s[^>]*>") do caches[#caches + 1] = attributes(element) end
check.equal(#caches, 1, "cache records in " .. cacheFile)
check.equal(caches[1].binary, pluginPath, "cached binary")

local infos = {}
for element in xml:gmatch("<VST2Info%s[^>]*>") do infos[#infos + 1] = attributes(element) end
check.equal(#infos, 1, "plug-ins found in the library")

local info = infos[1]
-- 'brmt' packed with the first character in the most significant byte.
local uniqueId = (string.byte("b") << 24) | (string.byte("r") << 16) | (string.byte("m") << 8) | string.byte("t")
local expected = {
    { "id", tostring(uniqueId) },
    { "name", "Brimtone" },
    { "creator", "marrowlynx" },
    { "category", "Effect" },
    { "n_inputs", "2" },
    { "n_outputs", "2" },
    { "n_midi_inputs", "0" },
    { "n_midi_outputs", "0" },
    { "is_instrument", "0" },
    -- Ardour refuses a VST 2 plug-in that cannot process in replacing mode;
    -- "1" here is the scanner's acceptance.
    { "can_process_replace", "1" },
    { "has_editor", "0" },
}
for _, field in ipairs(expected) do
    check.equal(info[field[1]], field[2], "cached " .. field[1])
end

print("scanner cache: all checks passed")
