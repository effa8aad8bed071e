# crate.cmd: the record-update benchmark's crate (bench/recordUpdates.sh):
# one carrier with four TIP810s, each on a 1 Mbit/s bus of its own with a
# node "bench" that sends the frames, in fast mode.
simMode fast
simCarrier 4
simModule 0 0 can0 1000
simModule 0 1 can1 1000
simModule 0 2 can2 1000
simModule 0 3 can3 1000
simNode can0 bench
simNode can1 bench
simNode can2 bench
simNode can3 bench

t810Create "can0", 0, 0, 0x60, 1000
t810Create "can1", 0, 1, 0x61, 1000
t810Create "can2", 0, 2, 0x62, 1000
t810Create "can3", 0, 3, 0x63, 1000
