# Draws measure.py's ratios: one horizontal bar per comparison, from 1 to
# Varnel time / peer time on a log scale (left of 1: Varnel is faster).
#   gnuplot -e "datafile='D'; outfile='O.svg'; subtitle='S'; bars=N; xmin=A; xmax=B" plot.gp
# Data lines: index ratio colour na "label" (na 1: a tool could not read it).

set terminal svg size 1100, (190 + 24 * bars) dynamic font "DejaVu Sans,10"
set output outfile
set title "Varnel time ÷ peer time (left of 1: Varnel is faster)\n{/*0.85 ".subtitle."}"
set logscale x 10
set xrange [xmin:xmax]
set format x "%g"
set mxtics 10
set grid xtics mxtics lc rgb "#dddddd"
set yrange [-0.7:bars - 0.3]
set ytics scale 0 font ",9" noenhanced
set key outside bottom center horizontal
set style fill solid 0.85 noborder
set arrow from 1, graph 0 to 1, graph 1 nohead lc rgb "#444444" lw 1.5 front
set lmargin 40

colour(c) = c == 1 ? 0x3b75af : c == 2 ? 0xef8536 : c == 3 ? 0x519e3e : 0x8d69b8
lo(r) = r < 1 ? r : 1
hi(r) = r < 1 ? 1 : r

plot datafile using ($4 == 0 ? $2 : NaN):1:(lo($2)):(hi($2)):($1 - 0.35):($1 + 0.35):(colour($3)):ytic(5) \
         with boxxyerror lc rgb variable notitle, \
     datafile using ($4 == 0 && $2 >= 1 ? $2 : NaN):1:(sprintf("%.2f", $2)) \
         with labels left offset 0.4, 0 font ",8" notitle, \
     datafile using ($4 == 0 && $2 < 1 ? $2 : NaN):1:(sprintf("%.2f", $2)) \
         with labels right offset -0.4, 0 font ",8" notitle, \
     datafile using ($4 == 1 ? 1 : NaN):1:("n/a") with labels left offset 0.5, 0 font ",8" tc rgb "#888888" notitle, \
     NaN with boxes lc rgb "#3b75af" title "Go x/crypto/ssh", \
     NaN with boxes lc rgb "#ef8536" title "sshpk", \
     NaN with boxes lc rgb "#519e3e" title "ssh-keygen", \
     NaN with boxes lc rgb "#8d69b8" title "puttygen"
