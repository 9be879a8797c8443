# Sourced by the end-to-end scripts, after within.sh: what they do on the X desktop, each step
# finished once the program shows it has taken effect rather than after a guessed while.

clipboard() { xclip -o -selection clipboard 2>/dev/null; }
clipboard_is() { [ "$(clipboard)" = "$1" ]; }

# Puts a mark of ours in the clipboard: a copy has landed once the mark is gone. xclip keeps
# serving the mark in the background, so it must not hold on to a caller's output.
mark_clipboard() {
  clipboard_mark="wendrel-mark-$$-$RANDOM"
  printf %s "$clipboard_mark" | xclip -selection clipboard >/dev/null 2>&1
  within 10 clipboard_is "$clipboard_mark"
}
copy_landed() { ! clipboard_is "$clipboard_mark"; }

# Ctrl+A, Ctrl+C where the focus is, then prints what the program put in the clipboard; fails
# when nothing came (nothing selectable there, or the copy was refused).
copy_all() {
  mark_clipboard || return 1
  xdotool key ctrl+a ctrl+c
  within 10 copy_landed || return 1
  clipboard
}

# Saves a picture of WINDOW with the frame the window manager gave it, once what it shows has
# settled (two looks in a row alike): the program does not say when a repaint reached the screen.
save_picture() {
  local frame=$1 file=$2 root parent last=
  root=$(xwininfo -root | awk '/Window id:/ {print $4}')
  while parent=$(xwininfo -tree -id "$frame" | awk '/Parent window id:/ {print $4}'); [ "$parent" != "$root" ]; do
    frame=$parent
  done
  settled() {
    local now
    now=$(import -window "$frame" -depth 8 rgb:- | md5sum)
    [ "$now" = "$last" ] && return 0
    last=$now
    return 1
  }
  within 10 settled && import -window "$frame" "$file"
}

# Waits for PID, a child of the calling script, to end within SECONDS, and sets exit_status.
# The timer only bounds the wait: whichever ends first ends it.
ends_within() {
  local seconds=$1 pid=$2 ended timer
  sleep "$seconds" >/dev/null 2>&1 &
  timer=$!
  wait -n -p ended "$pid" "$timer"
  exit_status=$?
  kill "$timer" 2>/dev/null
  [ "$ended" = "$pid" ]
}
