# The folders of src/, lowest first: the one list the include check
# (cmake/check_layers.cmake) reads. A source may include headers of its own
# folder and of the folders on earlier lines; folders on one line stand side by
# side and include none of each other. Subfolders belong to their folder. A
# folder of src/ that holds sources and is on no line fails the build, as does
# an include of a folder on the same or a later line.
set(TAVROLIN_LAYER_ORDER
  "tavrolin/util"
  "platform"
  "tavrolin/records"
  "tavrolin/detection tavrolin/logs tavrolin/limits"
  "tavrolin/usage_tools"
  "tavrolin/figures"
  "tavrolin/enrichment"
  "tavrolin/reporting"
  "tavrolin/dashboard tavrolin/account tavrolin/tray"
  "app")
