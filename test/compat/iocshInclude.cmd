# the included script
probeArgs 11 11 included p
