dbl
dbl ai "VAL EGU PREC"
dbl "" "DTYP SCAN"
dbnr
dbpr d:aiLin 0
dbpr d:aiLin 3
dbpf d:aiLin.PROC 1
dbpr d:aiLin 2
dbpf d:aiLin.RVAL 2000
dbgf d:aiLin.STAT
dbgf d:aiLin.SEVR
dbpf d:aiLin.RVAL 1960
dbgf d:aiLin.SEVR
dbpf d:aiLin.RVAL 1940
dbgf d:aiLin.SEVR
dbpf d:aiLin.RVAL -100
dbgf d:aiLin.STAT
dbpf d:aiLin.RVAL -6000
dbpr d:aiLin 1
dbpf d:aiSlope.PROC 1
dbgf d:aiSlope
dbpf d:aiRaw.PROC 1
dbgf d:aiRaw
dbpr d:aiSoft 3
dbpf d:aiSoft.PROC 1
dbpr d:aiSoft 2
dbpr d:aiUdf 2
dbpf d:aiUdf.PROC 1
dbpr d:aiUdf 2
dbpf d:aiUdf 5
dbpr d:aiUdf 1
dbpr d:aiPini 3
dbpr d:biChain 2
dbpf d:aoSrc 12
dbpf d:aiLink.PROC 1
dbgf d:aiLink
dbpf d:aoSrc 20
dbpf d:aiLink.PROC 1
dbgf d:aiLink
dbpr d:aoLin 3
dbpf d:aoLin 30
dbpr d:aoLin 2
dbpf d:aoLin 500
dbgf d:aoLin.RVAL
dbgf d:aoLin.SEVR
dbpf d:aoLin -50
dbgf d:aoLin.STAT
dbgf d:aoLin.OVAL
dbpf d:aoOroc 20
dbgf d:aoOroc.OVAL
dbpf d:aoOroc.PROC 1
dbgf d:aoOroc.OVAL
dbpr d:aoOroc 3
dbpf d:aoClosed.PROC 1
dbgf d:aoClosed
dbpr d:aiTarget 2
dbpr d:biSoft 2
dbpf d:biSoft.PROC 1
dbpr d:biSoft 3
dbpf d:biSoft 0
dbpr d:biSoft 2
dbpf d:biSoft On
dbgf d:biSoft.STAT
dbpf d:biRaw.PROC 1
dbpr d:biRaw 3
dbpf d:biRaw.RVAL 0
dbgf d:biRaw
dbpf d:biUdf.PROC 1
dbpr d:biUdf 2
dbpr d:boSoft 3
dbpf d:boSoft Closed
dbpr d:boSoft 2
dbpr d:boMask 3
dbpf d:boMask 0
dbgf d:boMask.RVAL
dbpf d:boMask 1
dbgf d:boMask.RVAL
dbpf d:boPlain 1
dbpr d:boPlain 1
dbpr d:mbbiStates 3
dbpf d:mbbiStates.PROC 1
dbpr d:mbbiStates 2
dbpf d:mbbiStates.RVAL 16
dbgf d:mbbiStates
dbgf d:mbbiStates.SEVR
dbpf d:mbbiPlain.PROC 1
dbpr d:mbbiPlain 1
dbpf d:mbbiUnknown.PROC 1
dbpr d:mbbiUnknown 1
dbgf d:mbbiUnknown
dbpf d:mbbiSoft.PROC 1
dbgf d:mbbiSoft
dbpr d:mbbiSoft 1
dbpf d:mbbiSoft b
dbgf d:mbbiSoft.SEVR
dbpr d:mbboStates 3
dbpf d:mbboStates s3
dbgf d:mbboStates.RVAL
dbpf d:mbboStates 1
dbgf d:mbboStates.RVAL
dbpf d:mbboStates s9
dbpr d:mbboPlain 3
dbpf d:mbboPlain 5
dbgf d:mbboPlain.RVAL
dbpf d:mbboPlain.ZRST x
dbgf d:mbboPlain.SDEF
dbgf d:mbboPlain
dbpr d:mbbiDRaw 3
dbpf d:mbbiDRaw.PROC 1
dbpr d:mbbiDRaw 1
dbpf d:mbbiDSoft.PROC 1
dbpr d:mbbiDSoft 1
dbpr d:mbboDRaw 3
dbpf d:mbboDRaw 9
dbgf d:mbboDRaw.RVAL
dbpf d:mbboDSoft.B1 0
dbgf d:mbboDSoft
dbpf d:mbboDSoft.PROC 1
dbpr d:mbboDSoft 1
dbpr d:siConst 3
dbpf d:siConst.PROC 1
dbpr d:siConst 2
dbpf d:siLink.PROC 1
dbgf d:siLink
dbpf d:siEmpty.PROC 1
dbpr d:siEmpty 2
dbpf d:siEmpty text
dbgf d:siEmpty
dbpf d:aiSoft.DISA 1
dbpf d:aiSoft.PROC 1
dbgf d:aiSoft.STAT
dbgf d:aiSoft.SEVR
dbpf d:aiSoft.DISS MINOR
dbpf d:aiSoft.DISA 0
dbpf d:aiSoft.PROC 1
dbgf d:aiSoft.STAT
dbpf d:aiSoft.DISP 1
dbpf d:aiSoft 9
dbgf nosuch
dbpr nosuch
dbgf d:aiSoft.NOPE
dbpf x:src.PROC 1
dbpf x:msLink.PROC 1
dbpr x:msLink 0
dbpf x:mssLink.PROC 1
dbpr x:mssLink 0
dbpf x:msiLink.PROC 1
dbpr x:msiLink 0
dbpf x:ppLink.PROC 1
dbpr x:ppLink 0
dbpf x:egu.PROC 1
dbgf x:egu
dbpf x:valStr.PROC 1
dbgf x:valStr
dbpf x:scanStr.PROC 1
dbgf x:scanStr
dbpf x:toBo.PROC 1
dbpr x:bo1 0
dbpf x:toMbbo.PROC 1
dbpr x:mbbo1 0
dbpf x:fromMbbo.PROC 1
dbgf x:fromMbbo
dbpf x:fromBoStr.PROC 1
dbpr x:fromBoStr 0
dbpf x:toProc 1
dbpf x:fromDesc.PROC 1
dbpr x:fromDesc 0
dbpf x:bits.PROC 1
dbpf x:fromBit.PROC 1
dbgf x:fromBit
dbpf x:src.HHSV NO_ALARM
dbpf x:src.DESC 12.5
dbpf x:fromDesc.PROC 1
dbgf x:fromDesc
dbpf x:valStr.INP x:src.PREC
dbpf x:valStr.PROC 1
dbgf x:valStr
dbpr x:valStr 1
dbpf x:simAi.PROC 1
dbpr x:simAi 1
dbpf x:simRaw.SIMM RAW
dbpf x:simRaw.PROC 1
dbgf x:simRaw
dbgf x:simRaw.RVAL
dbpf x:simRaw.SIMM 3
dbgf x:simRaw.STAT
dbpf x:simBi.SIMM YES
dbpf x:simBi.PROC 1
dbpr x:simBi 1
dbpf x:simAo 4
dbpr x:simAo 1
dbpf x:simSi.SIMM YES
dbpf x:simSi.PROC 1
dbgf x:simSi
dbpf x:smsrc 10
dbpf x:smoo.PROC 1
dbgf x:smoo
dbpf x:smsrc 20
dbpf x:smoo.PROC 1
dbgf x:smoo
dbpf x:smsrc 20
dbpf x:smoo.PROC 1
dbgf x:smoo
dbpf x:mom.TPRO 1
dbpf x:mom 1
dbpr x:mom 2
