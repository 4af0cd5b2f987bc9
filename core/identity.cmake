# Who our plug-ins are, in every format, written once.
#
# Hosts store these identities in their projects and presets, so a value here
# never changes once released. The build turns this file into the header
# core/identity.h (in the build tree), the VST3 bundle's moduleinfo.json and
# the LV2 bundle's .ttl files; nothing else spells them out.
#
# brimtone_plugin(<key>
#   NAME <name>                 what every format shows
#   PRODUCT <text>              the VST 2.4 product string
#   DESCRIPTION <text>          CLAP description, LV2 comment
#   VST2_ID <four characters>   the VST 2.4 unique ID
#   VST3_CLASS_ID <32 hex>      the VST3 processor class
#   VST3_SUBCATEGORIES <list>   joined with | for the factory
#   CLAP_ID <id>  CLAP_FEATURES <list>
#   LV2_URI <uri> LV2_CLASS <lv2 core class>
#   FIXED_BLOCK <frames>        0: renders the host's blocks as they come;
#                               512: renders in fixed blocks of 512 frames,
#                               which is also its latency and its tail)

set(BRIMTONE_VENDOR "marrowlynx")
set(BRIMTONE_VENDOR_URL "https://marrowlynx.com/")
# The project all our plug-ins belong to, and the terms they come under
# (packaging/LICENSE.txt).
set(BRIMTONE_PROJECT_NAME "Brimtone")
set(BRIMTONE_PROJECT_URL "https://marrowlynx.com/plugins/")
set(BRIMTONE_LICENSE_URL "https://marrowlynx.com/plugins/license")

brimtone_plugin(Brimtone
  NAME "Brimtone"
  PRODUCT "marrowlynx Brimtone"
  DESCRIPTION "Rides each block's gain towards full scale, hard-limits it and mixes it with the input under Dry/Wet."
  VST2_ID brmt
  # Steinberg's rule for a VST3 plug-in that replaces a VST 2 one: "VST",
  # the VST 2 ID, then the first nine characters of the lower-cased name,
  # NUL-padded. Hosts that follow it open VST 2.4 projects with this class.
  VST3_CLASS_ID 56535462726D746272696D746F6E6500
  VST3_SUBCATEGORIES Fx Dynamics
  CLAP_ID com.marrowlynx.brimtone
  CLAP_FEATURES audio-effect stereo limiter
  LV2_URI https://marrowlynx.com/plugins/brimtone
  LV2_CLASS LimiterPlugin
  FIXED_BLOCK 0)

# Brimtone's sound at every buffer size: the same effect rendered in fixed
# blocks of 512 frames, 512 frames late.
brimtone_plugin(BrimtoneSteady
  NAME "Brimtone Steady"
  PRODUCT "marrowlynx Brimtone Steady"
  DESCRIPTION "Brimtone in fixed blocks of 512 frames: the same sound at every buffer size, 512 frames late."
  VST2_ID brms
  # The same rule: "VST", 'brms', "brimtone " (the first nine characters).
  VST3_CLASS_ID 56535462726D736272696D746F6E6520
  VST3_SUBCATEGORIES Fx Dynamics
  CLAP_ID com.marrowlynx.brimtone-steady
  CLAP_FEATURES audio-effect stereo limiter
  LV2_URI https://marrowlynx.com/plugins/brimtone-steady
  LV2_CLASS LimiterPlugin
  FIXED_BLOCK 512)
