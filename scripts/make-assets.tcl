# Draws the two pictures of velkor/assets: the window icon (app_icon.png) and
# the picture under the sidebar's navigation (qrcode.png).  Run once, with a
# display, when a picture should change:
#   xvfb-run -a tclsh scripts/make-assets.tcl velkor/assets
# The "QR" picture has the look of a QR code (finder, timing and alignment
# marks, modules from a fixed pseudo-random sequence) and encodes nothing.
package require Tk
wm withdraw .
set out [lindex $argv 0]

proc box {img color x0 y0 x1 y1} { $img put $color -to $x0 $y0 $x1 $y1 }

# ---- the icon: a blue rounded square with the bar chart of the navigation ----
set n 256
set icon [image create photo -width $n -height $n]
set r 48
for {set y 0} {$y < $n} {incr y} {
    # Rounded corners: each row starts where the corner circle allows.
    set dy [expr {$y < $r ? $r - $y - 0.5 : ($y >= $n - $r ? $y - ($n - $r) + 0.5 : 0)}]
    set dx [expr {$dy > 0 ? $r - sqrt(max(0.0, $r * $r - $dy * $dy)) : 0}]
    set x0 [expr {int(round($dx))}]
    box $icon #2563EB $x0 $y [expr {$n - $x0}] [expr {$y + 1}]
}
# Baseline and three rising bars, white.
box $icon #FFFFFF 48 196 208 208
box $icon #FFFFFF 60 132 100 190
box $icon #FFFFFF 112 96 152 190
box $icon #FFFFFF 164 58 204 190
$icon write [file join $out app_icon.png] -format png

# ---- the QR picture: 25 modules (version 2 size) and a 2-module margin ----
set m 8
set size 25
set total [expr {($size + 4) * $m}]
set qr [image create photo -width $total -height $total]
box $qr #FFFFFF 0 0 $total $total
for {set i 0} {$i < $size} {incr i} {
    for {set j 0} {$j < $size} {incr j} { set grid($i,$j) -1 }
}
proc finder {gx gy} {
    upvar grid grid size size
    for {set dy -1} {$dy <= 7} {incr dy} {
        for {set dx -1} {$dx <= 7} {incr dx} {
            set x [expr {$gx + $dx}]; set y [expr {$gy + $dy}]
            if {$x < 0 || $y < 0 || $x >= $size || $y >= $size} continue
            set ring [expr {max(abs($dx - 3), abs($dy - 3))}]
            set grid($x,$y) [expr {$ring == 3 || $ring <= 1}]
        }
    }
}
finder 0 0; finder 18 0; finder 0 18
for {set i 8} {$i < 17} {incr i} {
    set grid($i,6) [expr {$i % 2 == 0}]
    set grid(6,$i) [expr {$i % 2 == 0}]
}
for {set dy -2} {$dy <= 2} {incr dy} {
    for {set dx -2} {$dx <= 2} {incr dx} {
        set grid([expr {18 + $dx}],[expr {18 + $dy}]) [expr {max(abs($dx), abs($dy)) != 1}]
    }
}
set seed 20260301
for {set y 0} {$y < $size} {incr y} {
    for {set x 0} {$x < $size} {incr x} {
        set seed [expr {($seed * 1103515245 + 12345) % 2147483648}]
        if {$grid($x,$y) < 0} { set grid($x,$y) [expr {($seed >> 16) % 2}] }
        if {$grid($x,$y)} {
            set px [expr {($x + 2) * $m}]; set py [expr {($y + 2) * $m}]
            box $qr #111C2E $px $py [expr {$px + $m}] [expr {$py + $m}]
        }
    }
}
$qr write [file join $out qrcode.png] -format png
exit
