// A message file: resources only.
