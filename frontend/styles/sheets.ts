// Every window's style sheet, in order: the shared tokens, the base styles,
// then the families of classes.
import { familiesCss } from "./families";
import { frameCss } from "./frame";
import { layoutCss } from "./layout";
import { motionCss } from "./motion";
import { appCss, tokensCss } from "./tokens";

export function appSheets(): string {
  return [tokensCss(), appCss(), frameCss(), layoutCss(), familiesCss(), motionCss()].join("\n");
}
