// The five layouts with the names the interface shows for them, and an unknown one.
export const LAYOUT_NAMES: [string, string][] = [
  ["/templates/standard.html", "Classic business card"],
  ["/templates/menu.html", "Service / menu"],
  ["/templates/event.html", "Event / promotion"],
  ["/templates/linktree.html", "Link hub"],
  ["/templates/retro.html", "Retro terminal"],
  ["/templates/custom.html", "Custom layout"],
];
