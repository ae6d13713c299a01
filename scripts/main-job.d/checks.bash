# The main job's checks of what it shows, sourced by service-run.bash (and by
# its test). Each prints nothing when the check holds, else one line saying
# what failed; the status is 1 then.

# check_sound LABEL WAVINFO EXPECTED_HZ FRAME_SECONDS [OWN_QUIET_SECONDS]
#   WAVINFO is a line of "kvo-wavinfo --gaps" without the file name
#   ("10.02 s, 9.81 s of sound, dominant 440 Hz, longest gap 0.004 s at 1.20 s").
#   The sound holds when there is sound, its dominant frequency is within 3% of
#   EXPECTED_HZ ("-" for a sound of no single frequency), and no silent run
#   after the first sound is longer than one audio frame (FRAME_SECONDS) beyond
#   the longest quiet run the broadcast's own sound holds (OWN_QUIET_SECONDS,
#   0 for a tone).
check_sound() {
  local label=$1 info=$2 want=$3 frame=$4 own=${5:-0} hz gap at
  case $info in
    *"dominant "*) ;;
    *) echo "$label made no sound ($info)"; return 1 ;;
  esac
  hz=$(sed -n 's/.*dominant \([0-9.]*\) Hz.*/\1/p' <<<"$info")
  if [ "$want" != - ] && ! awk -v h="$hz" -v w="$want" 'BEGIN { exit !(h >= w * 0.97 && h <= w * 1.03) }'; then
    echo "$label sounds at $hz Hz, not at its $want Hz"
    return 1
  fi
  gap=$(sed -n 's/.*longest gap \([0-9.]*\) s at \([0-9.]*\) s.*/\1/p' <<<"$info")
  at=$(sed -n 's/.*longest gap \([0-9.]*\) s at \([0-9.]*\) s.*/\2/p' <<<"$info")
  if [ -z "$gap" ]; then
    echo "$label: no gap measure in '$info'"
    return 1
  fi
  if awk -v g="$gap" -v f="$frame" -v o="$own" 'BEGIN { exit !(g > f + o) }'; then
    if [ "$own" = 0 ]; then
      echo "$label: the sound breaks for $gap s at $at s (more than one audio frame, $frame s)"
    else
      echo "$label: the sound breaks for $gap s at $at s (more than one audio frame, $frame s," \
           "beyond the broadcast's own quiet of $own s)"
    fi
    return 1
  fi
  return 0
}

# check_shot NAME FILE PREVIOUS BLACK_PERCENT [UNDER_BLACK_PERCENT]
#   A screen shows a picture: not mostly black (over 90%), the picture under
#   the user interface (the screen plane: video and captions) not mostly black
#   either (over 50%: a banner over a black picture is not a picture; a 4:3
#   picture between black bars is), and not the same bytes as the screen
#   before it (PREVIOUS, may be empty).
check_shot() {
  local name=$1 file=$2 previous=$3 black=$4 under=${5:-}
  if [ -n "$black" ] && awk -v b="$black" 'BEGIN { exit !(b > 90) }'; then
    echo "the screen of $name is mostly black ($black%)"
    return 1
  fi
  if [ -n "$under" ] && awk -v b="$under" 'BEGIN { exit !(b > 50) }'; then
    echo "the picture under the user interface of $name is mostly black ($under% black, the whole screen $black%)"
    return 1
  fi
  if [ -n "$previous" ] && cmp -s "$file" "$previous"; then
    echo "the screen of $name is the same as the one before ($(basename "$previous"))"
    return 1
  fi
  return 0
}

# black_share IMGCHECK PNG WIDTH HEIGHT: the share (percent, one decimal) of
# the picture's pixels that are (near-)black, through kvo-imgcheck's count of
# the pixels that differ from black by more than 16 (asked for more than there
# are, so that it always reports the count); nothing when it cannot say.
black_share() {
  local expect=${2%.png}.expect total=$(($3 * $4)) lit
  [ "$total" -gt 0 ] || return 0
  echo "ink 0 0 $3 $4 #000000 $((total + 1)) 16" > "$expect"
  lit=$("$1" "$2" "$expect" | sed -n 's/.*: \([0-9]*\) glyph pixels.*/\1/p')
  rm -f "$expect"
  [ -n "$lit" ] && awk -v l="$lit" -v t="$total" 'BEGIN { printf "%.1f\n", 100 * (t - l) / t }'
  return 0
}

# console_line_shown LINE: whether a line of the service is one the console
# shows at its default log level: a reply (the console's own lines, the help
# and channel tables, a command handler's lines, the channel information's
# date), an error, or a state change (the service's states, scan and set
# results, notifications of them).
console_line_shown() {
  case $1 in
    "" | "["*"] TID("*) return 1 ;;
    *[Ee]rror* | *ERROR* | *[Ff]ail* | *FAIL* | *[Uu]nderrun* | *"Wrong "*) return 0 ;;
    "["*"_CUI_"* | "["*"_PROCESS_Cmd_"* | ">>"*) return 0 ;;
    "[VIDIRIZOZ] "* | "[DATE] "* | *"No Service Channel"*) return 0 ;;
    *[Ss]tate* | *Done* | *found_ch* | *"Total Scanned"* | *"Scan "* | *"scan "*) return 0 ;;
    # The help screen and the channel list are drawn with these.
    " "* | "="* | "-"* | "#"*) return 0 ;;
    *) return 1 ;;
  esac
}

# console_line_labels LINE: for a reply whose numbers carry no labels, a line
# of the console's own (">> ...") naming them, shown after it; nothing for
# any other line.
console_line_labels() {
  local n='(-?[0-9]+)'
  if [[ $1 =~ "Tuner Signal Strength "\[$n\]\[$n\]\[$n\]\[$n\] ]]; then
    local one=${BASH_REMATCH[1]} full=${BASH_REMATCH[2]} details=${BASH_REMATCH[3]} size=${BASH_REMATCH[4]}
    [ "$one" = -1 ] && one="-1 (no one-seg layer)"
    if [ "$size" = 0 ]; then size="0 (nothing tuned: no signal measured)"; else size="$size bytes"; fi
    echo ">> signal strength: one-seg layer $one, full-seg layers $full, signal details $details (not read)," \
         "details size $size"
  elif [[ $1 =~ "GetCountryCodeInfo : "\[$n\] ]]; then
    case ${BASH_REMATCH[1]} in
      0) echo ">> country code: 0 (Japan)" ;;
      1) echo ">> country code: 1 (Brazil)" ;;
      *) echo ">> country code: ${BASH_REMATCH[1]}" ;;
    esac
  fi
  return 0
}
