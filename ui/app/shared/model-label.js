// An installed model's reference as the page writes it: its name (`name`,
// else `model_name`, else `model`), then ":" and its tag (`tag`, else
// `model_tag`) when it has one. The scan's records carry `model_name` and
// `model_tag`.
import { isPlainObject } from "../lib/values.js";

const text = (value) => (typeof value === "string" ? value.trim() : "");

export function modelLabel(model) {
  if (!isPlainObject(model)) return "modèle";
  const name = text(model.name) || text(model.model_name) || text(model.model) || "modèle";
  const tag = text(model.tag) || text(model.model_tag);
  return tag ? name + ":" + tag : name;
}
