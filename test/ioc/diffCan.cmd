# The CAN records of diffCan.db fed the same frames in canioc and in a real
# IOC. The test loads the IOC's database definitions and diffCan.db first,
# then sends these lines one by one and compares what each prints, apart
# from iocInit's (the banners differ).
#
# "#wait COMMAND ~ TEXT" repeats COMMAND until its output holds TEXT
# (blanks compared as one); "#waiterr TEXT" waits until standard error
# holds TEXT; "#waitout TEXT" waits until standard output holds TEXT,
# which another thread of the IOC prints, and passes over it. Their output
# is not compared. Other comments are not sent.

simCarrier 4
simModule 0 0 can0 500
simModule 0 1 can1 125
simNode can0 n0
simNodeAnswer can0 n0 0x181 1234
simNodeAnswer can0 n0 0x182 000800
simNodeAnswer can0 n0 0x183 000040490FDB
simNodeAnswer can0 n0 0x184 400921FB54442D18
simNodeAnswer can0 n0 0x185 0000A5
simNodeAnswer can0 n0 0x186 00D6
simNodeAnswer can0 n0 0x187 3C
simNodeAnswer can0 n0 0x188 034F4E00
simNode can1 n1
simNodeAnswer can1 n1 0x181 11
simNodeAnswer can1 n1 0x182 01
simNodeAnswer can1 n1 0x183 02
simNodeAnswer can1 n1 0x184 A5
t810Create "can0", 0, 0, 0x60, 500
t810Create "can1", 0, 1, 0x61, 125
iocInit
# printed by the receive thread as it starts
#waitout CANbus receive task started

# ---- remote requests answered by n0 ----
dbpr c:aiU16 1
dbpf c:aiU16.PROC 1
#wait dbgf c:aiU16.PACT ~ DBR_UCHAR: 0
dbpr c:aiU16 1
dbpr c:aiLin 2
dbpf c:aiLin.PROC 1
#wait dbgf c:aiLin.PACT ~ DBR_UCHAR: 0
dbpr c:aiLin 2
dbpf c:aiFloat.PROC 1
#wait dbgf c:aiFloat.PACT ~ DBR_UCHAR: 0
dbpr c:aiFloat 1
dbpf c:aiDouble.PROC 1
#wait dbgf c:aiDouble.PACT ~ DBR_UCHAR: 0
dbgf c:aiDouble
dbgf c:aiDouble.UDF
dbpf c:bi.PROC 1
#wait dbgf c:bi.PACT ~ DBR_UCHAR: 0
dbpr c:bi 1
dbpr c:mbbi 2
dbpf c:mbbi.PROC 1
#wait dbgf c:mbbi.PACT ~ DBR_UCHAR: 0
dbpr c:mbbi 2
dbpr c:mbbiD 2
dbpf c:mbbiD.PROC 1
#wait dbgf c:mbbiD.PACT ~ DBR_UCHAR: 0
dbpr c:mbbiD 2
dbpf c:si.PROC 1
#wait dbgf c:si.PACT ~ DBR_UCHAR: 0
dbpr c:si 1

# ---- unsolicited frames from n0 ----
dbpr c:aiIntr 1
simNodeSend can0 n0 190#2A
#wait dbgf c:aiIntr ~ DBR_DOUBLE: 42
dbpr c:aiIntr 1
simNodeSend can0 n0 190#FF
#wait dbgf c:aiIntr ~ DBR_DOUBLE: 255
dbgf c:aiIntr
simNodeSend can0 n0 191#01
#wait dbgf c:biIntr.RVAL ~ 0x1
dbpr c:biIntr 1
simNodeSend can0 n0 192#48454C4C4F
#wait dbgf c:siIntr ~ HELLO
dbpr c:siIntr 1

# ---- outputs received by n0 ----
dbpr c:ao 2
dbpf c:ao 50
#wait simNodeShow can0 n0 ~ node n0: 9 frames
dbpr c:ao 2
dbpf c:ao -25.5
#wait simNodeShow can0 n0 ~ node n0: 10 frames
dbgf c:ao.RVAL
dbpf c:aoFloat 1.5
#wait simNodeShow can0 n0 ~ node n0: 11 frames
dbpr c:aoFloat 1
dbpf c:bo Open
#wait simNodeShow can0 n0 ~ node n0: 12 frames
dbpr c:bo 1
dbpf c:mbbo two
#wait simNodeShow can0 n0 ~ node n0: 13 frames
dbpr c:mbbo 2
dbpf c:mbboD.B0 1
#wait simNodeShow can0 n0 ~ node n0: 14 frames
dbpf c:mbboD.B2 1
#wait simNodeShow can0 n0 ~ node n0: 15 frames
dbpr c:mbboD 2
# an I/O Intr output is not processed by a put; it answers a request
dbpf c:boIntr 1
simNodeSend can0 n0 306#R1
#wait simNodeShow can0 n0 ~ node n0: 16 frames
dbpr c:boIntr 1
simNodeShow can0 n0

# ---- time-outs: alarm, value kept ----
dbpf c:aiNone.PROC 1
#wait dbgf c:aiNone.PACT ~ DBR_UCHAR: 0
dbpr c:aiNone 1
dbpf c:siNone.PROC 1
#wait dbgf c:siNone.PACT ~ DBR_UCHAR: 0
dbpr c:siNone 1

# ---- controller status ----
dbpf c:okToSend.PROC 1
dbpr c:okToSend 1

# ---- can1: values, then a bus-off ----
dbpf d:ai.PROC 1
#wait dbgf d:ai.PACT ~ DBR_UCHAR: 0
dbpf d:bi.PROC 1
#wait dbgf d:bi.PACT ~ DBR_UCHAR: 0
dbpf d:mbbi.PROC 1
#wait dbgf d:mbbi.PACT ~ DBR_UCHAR: 0
dbpf d:mbbiD.PROC 1
#wait dbgf d:mbbiD.PACT ~ DBR_UCHAR: 0
simNodeSend can1 n1 185#7570
#wait dbgf d:si ~ up
dbpf d:ao 3
dbpf d:bo 1
dbpf d:mbbo 2
dbpf d:mbboD.B7 1
dbpf d:mbboD.B0 1
#wait simNodeShow can1 n1 ~ node n1: 9 frames
dbpf d:busOff.PROC 1
dbgf d:busOff
simBusOff 0 1
#wait dbgf d:ai.STAT ~ COMM
#wait dbgf d:bi.STAT ~ COMM
#wait dbgf d:mbbi.STAT ~ COMM
#wait dbgf d:mbbiD.STAT ~ COMM
#wait dbgf d:si.STAT ~ COMM
#wait dbgf d:ao.STAT ~ COMM
#wait dbgf d:bo.STAT ~ COMM
#wait dbgf d:mbbo.STAT ~ COMM
#wait dbgf d:mbboD.STAT ~ COMM
#waiterr t810ISR: CANbus OK
dbpr d:ai 1
dbpr d:bi 1
dbpr d:mbbi 1
dbpr d:mbbiD 1
dbpr d:si 1
dbpr d:ao 1
dbpr d:bo 1
dbpr d:mbbo 1
dbpr d:mbboD 1
dbgf c:aiU16.STAT
dbgf c:ao.STAT
simNodeShow can1 n1
dbpf d:busOff.PROC 1
dbgf d:busOff
dbpf d:ai.PROC 1
#wait dbgf d:ai.PACT ~ DBR_UCHAR: 0
dbpr d:ai 1
