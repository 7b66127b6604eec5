import "./style/index.ts";
import { startPage } from "./app/startPage";

startPage();
