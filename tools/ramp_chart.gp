# The tour's chart of a gamma ramp: the red, green and blue entries on the CRTC in their own colours,
# over the desktop's own ramp dashed, entry across and level up, the settings in the title.
# Usage: gnuplot -c ramp_chart.gp RAMP_TABLE DESKTOP_TABLE TITLE CHART.png (tables from crtc_ramp)
ramp = ARG1
desktop = ARG2
heading = ARG3

set terminal pngcairo size 640,480 font "DejaVu Sans,10"
set output ARG4

# The ramp's own size, so that a CRTC of 1024 entries is drawn as whole as one of 256.
stats ramp using 1 nooutput
last = int(STATS_max)
set xrange [0:last]
set yrange [0:65535]
set xtics 0, (last + 1) / 4, last - (last + 1) / 8
set xtics add (sprintf("%d", last) last)
set ytics 0, 16384, 65535 - 8192
set ytics add ("65535" 65535)
set mxtics 2
set mytics 2
set grid xtics ytics back lt 1 lc rgb "#e4e4e4" lw 1
set xlabel "entry"
set ylabel "level"
set title "The gamma ramp on the CRTC: " . heading font ",12"
set key at screen 0.5, screen 0.015 center bottom horizontal samplen 2 width 1 noautotitle
set bmargin 5.5
set border lw 1.2

# Equal channels lie on one another; drawn widest first, each stays in sight as a stripe of its own.
plot desktop using 1:2 with lines lw 1.2 dt (6, 4) lc rgb "#f09090", \
     desktop using 1:3 with lines lw 1.2 dt (6, 4) lc rgb "#90d090", \
     desktop using 1:4 with lines lw 1.2 dt (6, 4) lc rgb "#9090f0", \
     ramp using 1:2 with lines lw 8 lc rgb "#d00000" title "red", \
     ramp using 1:3 with lines lw 5 lc rgb "#00a000" title "green", \
     ramp using 1:4 with lines lw 2 lc rgb "#0000e0" title "blue", \
     NaN with lines lw 1.2 dt (6, 4) lc rgb "#909090" title "the desktop's ramp"
