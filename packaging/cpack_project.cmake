# Read by cpack as it packs. Shlibs are made for every package (CPack has no
# setting for one package alone), and the GStreamer element, a plugin with
# no soname as plugins are, would draw a developer warning that it is left
# out of its package's shlibs, as it should be: such warnings are not shown.
set(CMAKE_SUPPRESS_DEVELOPER_WARNINGS ON)
