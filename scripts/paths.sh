# Path helpers for scripts/install.sh, sourced by it (and by the tests, which
# run them as the script does). Written for bash 3.2 and BSD userland.

# Sets folder_path to the absolute path of the existing folder $1, as cd and
# pwd see it from the working folder. CDPATH is not consulted (with it, cd
# could go to a folder of the same name elsewhere), a name such as "-" is a
# folder and no option of cd, and a path that ends in a line feed keeps it
# (command substitution alone would drop it). False when cd fails.
absolute_folder() {
  local folder="$1"
  case "$folder" in /*) ;; *) folder="./$folder" ;; esac
  folder_path="$(CDPATH='' cd -- "$folder" && pwd && echo .)" || return 1
  folder_path="${folder_path%??}"  # the line feed that ends pwd's line, and the dot
}

# Prints $1 as the content of a JSON string, without the quotation marks
# around it: the quotation mark, the backslash and every control character
# escaped, as \b \f \n \r \t where JSON has a short form and as \u00XX
# otherwise; every other byte, UTF-8 included, as it is. The body is a
# subshell, so that its byte-wise locale ends with it.
json_string_content() (
  LC_ALL=C
  text="$1"
  out=""
  for ((i = 0; i < ${#text}; i++)); do
    char="${text:i:1}"
    case "$char" in
      '"' | '\') out="$out\\$char" ;;
      $'\b') out="$out\\b" ;;
      $'\f') out="$out\\f" ;;
      $'\n') out="$out\\n" ;;
      $'\r') out="$out\\r" ;;
      $'\t') out="$out\\t" ;;
      [[:cntrl:]]) out="$out$(printf '\\u%04x' "'$char")" ;;
      *) out="$out$char" ;;
    esac
  done
  printf '%s' "$out"
)
